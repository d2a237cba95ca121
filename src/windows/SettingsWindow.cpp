#include "windows/SettingsWindow.h"

#include "platform/ScreenPlacement.h"
#include "windows/GeneralSettingsView.h"
#include "windows/PrivacySettingsView.h"
#include "windows/SettingsStyle.h"

#include <QEvent>
#include <QKeySequence>
#include <QScreen>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

SettingsWindow::SettingsWindow(Services services, QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(tr("Vellumo Settings"));

    m_tabs = new QTabWidget;
    m_tabs->setObjectName(QStringLiteral("settingsTabs"));
    auto* general = new GeneralSettingsView(services);
    general->setObjectName(QStringLiteral("generalSettings"));
    m_privacy = new PrivacySettingsView(std::move(services));
    m_privacy->setObjectName(QStringLiteral("privacySettings"));
    connect(general, &GeneralSettingsView::archiveDeletionRequested, this,
            &SettingsWindow::archiveDeletionRequested);
    connect(general, &GeneralSettingsView::saveRequested, this, &SettingsWindow::saveRequested);
    connect(m_privacy, &PrivacySettingsView::archiveDeletionRequested, this,
            &SettingsWindow::archiveDeletionRequested);
    m_tabs->addTab(general, tr("General"));
    m_tabs->addTab(m_privacy, tr("Privacy"));
    showTabSymbols();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);

    // Ctrl+W closes it, as it closes most windows of a desktop application.
    auto* close = new QShortcut(QKeySequence::Close, this);
    connect(close, &QShortcut::activated, this, &QWidget::close);

    fitTabs();
}

void SettingsWindow::showAndRaise() {
    // A window already open stays where the user left it; one that opens comes up where the user is.
    if (!isVisible()) {
        fitTabs();
        if (const QScreen* screen = screenUnderPointer())
            move(centredWithin(screen->availableGeometry(), frameGeometry().size()));
    }
    show();
    raise();
    activateWindow();
}

void SettingsWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Symbols are drawn in the text colour, from the icon theme.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ThemeChange)
        showTabSymbols();
    else if (event->type() == QEvent::FontChange)
        fitTabs();
}

void SettingsWindow::showEvent(QShowEvent* event) {
    // Applications may have been installed or removed while the window was closed.
    m_privacy->refreshExcludedApplications();
    fitTabs();
    QWidget::showEvent(event);
}

void SettingsWindow::showTabSymbols() {
    m_tabs->setTabIcon(0, settingsstyle::symbol(settingsstyle::Symbol::gearshape, palette()));
    m_tabs->setTabIcon(1, settingsstyle::symbol(settingsstyle::Symbol::handRaised, palette()));
}

void SettingsWindow::fitTabs() {
    // As high as the highest tab (a tab widget asks for the most any page needs), so that switching
    // tabs never resizes the window or moves its lower edge off the screen. Wrapped captions are as
    // high as the fixed width makes them.
    layout()->invalidate();
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(fixedWidth)
                                                     : layout()->totalSizeHint().height();
    setFixedSize(fixedWidth, height);
}
