#include "windows/ApplicationChooser.h"

#include "platform/ApplicationCatalogue.h"
#include "windows/SettingsStyle.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int identifierRole = Qt::UserRole;
}

ApplicationChooser::ApplicationChooser(ApplicationCatalogue& applications, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("applicationChooser"));
    setWindowTitle(tr("Add Application"));
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    resize(380, 460);

    m_filter = new QLineEdit;
    m_filter->setObjectName(QStringLiteral("applicationFilter"));
    m_filter->setPlaceholderText(tr("Search"));
    m_filter->setClearButtonEnabled(true);

    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("applicationList"));
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setIconSize(QSize(24, 24));
    m_list->setUniformItemSizes(true);
    // The catalogue lists them by name already; entries not meant for menus (helpers, URL handlers)
    // are not something a user would recognise as an application.
    for (const InstalledApplication& application : applications.applications()) {
        if (application.noDisplay)
            continue;
        auto* item = new QListWidgetItem(settingsstyle::applicationIcon(application.iconName, palette()),
                                         application.name.isEmpty() ? application.id : application.name);
        item->setData(identifierRole, application.id);
        item->setToolTip(application.id);
        m_list->addItem(item);
    }

    m_buttons = new QDialogButtonBox;
    m_addButton = m_buttons->addButton(tr("Add"), QDialogButtonBox::AcceptRole);
    m_addButton->setObjectName(QStringLiteral("addChosenApplications"));
    m_buttons->addButton(QDialogButtonBox::Cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_filter);
    layout->addWidget(m_list);
    layout->addWidget(m_buttons);

    connect(m_filter, &QLineEdit::textChanged, this, &ApplicationChooser::filter);
    connect(m_filter, &QLineEdit::returnPressed, this, [this] {
        if (!m_list->selectedItems().isEmpty())
            choose();
    });
    connect(m_list, &QListWidget::itemSelectionChanged, this, &ApplicationChooser::updateAddButton);
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        // Double-click (or Return) on one row chooses it, as a file chooser does.
        if (!item->isSelected())
            m_list->setCurrentItem(item, QItemSelectionModel::ClearAndSelect);
        choose();
    });
    connect(m_buttons, &QDialogButtonBox::accepted, this, &ApplicationChooser::choose);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Typing goes to the filter; the arrow keys move in the list from there.
    m_filter->installEventFilter(this);
    m_filter->setFocus();
    updateAddButton();
}

bool ApplicationChooser::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_filter && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Down || key == Qt::Key_Up || key == Qt::Key_PageDown || key == Qt::Key_PageUp) {
            // Moves the list's current row while the caret stays in the filter.
            QCoreApplication::sendEvent(m_list, event);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ApplicationChooser::filter(const QString& text) {
    const QString needle = text.trimmed();
    QListWidgetItem* onlyMatch = nullptr;
    int matchCount = 0;
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem* item = m_list->item(row);
        const bool matches = needle.isEmpty() || item->text().contains(needle, Qt::CaseInsensitive) ||
                             item->data(identifierRole).toString().contains(needle, Qt::CaseInsensitive);
        item->setHidden(!matches);
        // What the user can no longer see is not added behind their back.
        if (!matches)
            item->setSelected(false);
        if (matches && ++matchCount == 1)
            onlyMatch = item;
    }
    // A search that found its application has chosen it: Return (or Add) takes it without a trip to
    // the list.
    if (!needle.isEmpty() && matchCount == 1)
        m_list->setCurrentItem(onlyMatch, QItemSelectionModel::ClearAndSelect);
}

void ApplicationChooser::choose() {
    QStringList identifiers;
    for (int row = 0; row < m_list->count(); ++row) {
        const QListWidgetItem* item = m_list->item(row);
        if (item->isSelected() && !item->isHidden())
            identifiers.append(item->data(identifierRole).toString());
    }
    if (identifiers.isEmpty())
        return;
    Q_EMIT applicationsChosen(identifiers);
    accept();
}

void ApplicationChooser::updateAddButton() {
    m_addButton->setEnabled(!m_list->selectedItems().isEmpty());
}
