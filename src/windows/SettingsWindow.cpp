#include "windows/SettingsWindow.h"

#include "windows/GeneralSettingsView.h"
#include "windows/PrivacySettingsView.h"
#include "windows/SettingsStyle.h"

#include <QEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// A tab page that asks for room only while it is the selected tab. A tab widget is as high as its
// highest page (its sizes are the maximum over all pages, whatever their size policies), so without
// this the General tab would keep the Privacy tab's height.
class FittedPage final : public QWidget {
  public:
    explicit FittedPage(QWidget* content) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
    }

    void setSelected(bool selected) {
        if (selected == m_selected)
            return;
        m_selected = selected;
        updateGeometry();
    }

    QSize sizeHint() const override { return m_selected ? QWidget::sizeHint() : QSize(0, 0); }
    QSize minimumSizeHint() const override { return m_selected ? QWidget::minimumSizeHint() : QSize(0, 0); }
    int heightForWidth(int width) const override { return m_selected ? QWidget::heightForWidth(width) : 0; }

  private:
    bool m_selected = true;
};

} // namespace

SettingsWindow::SettingsWindow(Services services, QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(tr("Vellumo Settings"));

    m_tabs = new QTabWidget;
    m_tabs->setObjectName(QStringLiteral("settingsTabs"));
    auto* general = new GeneralSettingsView(services);
    general->setObjectName(QStringLiteral("generalSettings"));
    m_privacy = new PrivacySettingsView(std::move(services));
    m_privacy->setObjectName(QStringLiteral("privacySettings"));
    m_tabs->addTab(new FittedPage(general), tr("General"));
    m_tabs->addTab(new FittedPage(m_privacy), tr("Privacy"));
    showTabSymbols();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);

    // Ctrl+W closes it, as it closes most windows of a desktop application.
    auto* close = new QShortcut(QKeySequence::Close, this);
    connect(close, &QShortcut::activated, this, &QWidget::close);

    connect(m_tabs, &QTabWidget::currentChanged, this, &SettingsWindow::fitSelectedTab);
    fitSelectedTab();
}

void SettingsWindow::showAndRaise() {
    show();
    raise();
    activateWindow();
}

void SettingsWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        showTabSymbols();
    else if (event->type() == QEvent::FontChange)
        fitSelectedTab();
}

void SettingsWindow::showEvent(QShowEvent* event) {
    // Applications may have been installed or removed while the window was closed.
    m_privacy->refreshExcludedApplications();
    fitSelectedTab();
    QWidget::showEvent(event);
}

void SettingsWindow::showTabSymbols() {
    m_tabs->setTabIcon(0, settingsstyle::symbol(settingsstyle::Symbol::gearshape, palette()));
    m_tabs->setTabIcon(1, settingsstyle::symbol(settingsstyle::Symbol::handRaised, palette()));
}

void SettingsWindow::fitSelectedTab() {
    for (int index = 0; index < m_tabs->count(); ++index)
        static_cast<FittedPage*>(m_tabs->widget(index))->setSelected(index == m_tabs->currentIndex());
    // A page that was just hidden does not tell its parents that it changed: drop the sizes cached
    // for the tab widget ourselves.
    m_tabs->updateGeometry();
    layout()->invalidate();
    // Wrapped captions are as high as the fixed width makes them.
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(fixedWidth)
                                                     : layout()->totalSizeHint().height();
    setFixedSize(fixedWidth, height);
}
