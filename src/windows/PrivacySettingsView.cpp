/*
 * Lets the user exclude applications from clipboard capture, switch website icons on or off and
 * wipe the captured clips. What is shown comes from the preferences store: the controls write to
 * it, and its change signals update the checkbox and the list, so changes made elsewhere appear
 * too. The list is rebuilt whole each time, and m_selectedBundleIdentifier carries the selection
 * from the old rows to the new. Wiping waits for a confirmation dialog and runs when that dialog
 * finishes.
 */
#include "windows/PrivacySettingsView.h"

#include "model/ClipStore.h"
#include "model/PreferencesStore.h"
#include "platform/ApplicationCatalogue.h"
#include "platform/Pasteboard.h"
#include "windows/ApplicationChooser.h"
#include "windows/SettingsStyle.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {
// A row's text may be the application's name, so the identifier that the store knows is kept under
// this role.
constexpr int identifierRole = Qt::UserRole;
}

PrivacySettingsView::PrivacySettingsView(SettingsServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);

    layout->addWidget(settingsstyle::captionLabel(
        tr("Clipboard content never leaves this computer, except the site names of copied links while "
           "website icons are shown. Copies made in excluded applications are not captured.")));

    m_showLinkFavicons = new QCheckBox(tr("Show website icons for links"));
    m_showLinkFavicons->setObjectName(QStringLiteral("showLinkFavicons"));
    layout->addWidget(m_showLinkFavicons);

    layout->addWidget(settingsstyle::captionLabel(
        tr("Icons are fetched from the linked website itself, so the site of a copied link is contacted. "
           "Links to this computer or your local network are never contacted. Turn off for strict "
           "privacy.")));

    layout->addWidget(settingsstyle::headlineLabel(tr("Excluded Applications")));

    m_excludedList = new QListWidget;
    m_excludedList->setObjectName(QStringLiteral("excludedApplications"));
    m_excludedList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_excludedList->setMinimumHeight(150);
    m_excludedList->setIconSize(QSize(16, 16));
    m_excludedList->setUniformItemSizes(true);
    layout->addWidget(m_excludedList);

    auto* buttons = new QHBoxLayout;
    auto* addButton = new QPushButton(tr("Add Application\u2026"));
    addButton->setObjectName(QStringLiteral("addApplication"));
    // Push buttons inside a QDialog are auto-default, so Enter could press one of them; all three
    // opt out.
    addButton->setAutoDefault(false);
    m_removeButton = new QPushButton(tr("Remove"));
    m_removeButton->setObjectName(QStringLiteral("removeApplication"));
    m_removeButton->setAutoDefault(false);
    m_clearAllButton = new QPushButton(tr("Clear All Clipboard Data"));
    m_clearAllButton->setObjectName(QStringLiteral("clearAllClipboardData"));
    m_clearAllButton->setAutoDefault(false);
    settingsstyle::applyDestructiveLook(m_clearAllButton);
    buttons->addWidget(addButton);
    buttons->addWidget(m_removeButton);
    buttons->addStretch();
    buttons->addWidget(m_clearAllButton);
    layout->addLayout(buttons);

    PreferencesStore& preferences = m_services.preferences;
    // clicked() comes from the user's press and not from setChecked(), so showing a stored value
    // never writes it back.
    connect(m_showLinkFavicons, &QCheckBox::clicked, this,
            [this](bool checked) { m_services.preferences.setShowLinkFavicons(checked); });
    connect(&preferences, &PreferencesStore::showLinkFaviconsChanged, this, [this] {
        const QSignalBlocker blocker(m_showLinkFavicons);
        m_showLinkFavicons->setChecked(m_services.preferences.showLinkFavicons());
    });
    // Adding and removing touch only the store; this connection is what makes the rows follow.
    connect(&preferences, &PreferencesStore::excludedBundleIdentifiersChanged, this,
            &PrivacySettingsView::showExcludedApplications);
    connect(m_excludedList, &QListWidget::itemSelectionChanged, this, &PrivacySettingsView::selectionChanged);
    connect(addButton, &QPushButton::clicked, this, &PrivacySettingsView::chooseApplications);
    connect(m_removeButton, &QPushButton::clicked, this, &PrivacySettingsView::removeSelected);
    connect(m_clearAllButton, &QPushButton::clicked, this, &PrivacySettingsView::confirmClearAll);

    m_showLinkFavicons->setChecked(preferences.showLinkFavicons());
    // Needs the list and the Remove button to exist, since it ends by setting the button's state:
    // disabled at first, as nothing is selected yet.
    showExcludedApplications();
}

// Looks names and icons up again in the catalogue, even though the exclusions themselves have not
// changed.
void PrivacySettingsView::refreshExcludedApplications() {
    showExcludedApplications();
}

void PrivacySettingsView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // Our own colours are picked for the palette: pick them again for the new one.
        settingsstyle::applyDestructiveLook(m_clearAllButton);
        // The row icons are made with palette(), so the rows are rebuilt as well; the selection
        // survives.
        showExcludedApplications();
    }
}

void PrivacySettingsView::showExcludedApplications() {
    {
        // clear() drops the selection, and the signal for that would run selectionChanged() and
        // reset m_selectedBundleIdentifier before the loop could compare against it.
        const QSignalBlocker blocker(m_excludedList);
        m_excludedList->clear();
        for (const QString& identifier : m_services.preferences.excludedBundleIdentifiers()) {
            // An application that is no longer installed keeps its row, under its identifier, so that
            // it can still be removed.
            const std::optional<InstalledApplication> application =
                m_services.applications.application(identifier);
            auto* item = new QListWidgetItem(
                settingsstyle::applicationIcon(application ? application->iconName : QString(), palette()),
                application && !application->name.isEmpty() ? application->name : identifier);
            item->setData(identifierRole, identifier);
            item->setToolTip(identifier);
            // The list takes ownership of the item, and clear() deletes it on the next rebuild. An
            // item can be selected only once it is in a list, so this precedes setSelected().
            m_excludedList->addItem(item);
            if (m_selectedBundleIdentifier == identifier)
                item->setSelected(true);
        }
    }
    // Brings the stored identifier and the button in line with the new rows. With B selected among
    // A, B and C, a rebuild without B selects no row, so the identifier is reset and Remove is
    // disabled.
    selectionChanged();
}

// Copies the list's selection into m_selectedBundleIdentifier; single selection makes the first
// item the only one.
void PrivacySettingsView::selectionChanged() {
    const QList<QListWidgetItem*> selected = m_excludedList->selectedItems();
    if (selected.isEmpty())
        m_selectedBundleIdentifier.reset();
    else
        m_selectedBundleIdentifier = selected.first()->data(identifierRole).toString();
    m_removeButton->setEnabled(m_selectedBundleIdentifier.has_value());
}

void PrivacySettingsView::chooseApplications() {
    auto* chooser = new ApplicationChooser(m_services.applications, this);
    connect(chooser, &ApplicationChooser::applicationsChosen, this, [this](const QStringList& identifiers) {
        // The store adds each identifier once, so choosing one that is already excluded changes nothing.
        for (const QString& identifier : identifiers)
            m_services.preferences.addExcludedBundleIdentifier(identifier);
    });
    // Returns at once; the choice arrives later through applicationsChosen.
    chooser->open();
}

void PrivacySettingsView::removeSelected() {
    if (!m_selectedBundleIdentifier)
        return;
    // A copy, because the lines below reset the optional while the identifier is still needed.
    const QString identifier = *m_selectedBundleIdentifier;
    m_selectedBundleIdentifier.reset();
    // Deselects before the store changes, so the rebuild that follows finds no selection to
    // restore and no neighbouring row becomes the next one to remove.
    m_excludedList->clearSelection();
    m_services.preferences.removeExcludedBundleIdentifier(identifier);
}

void PrivacySettingsView::confirmClearAll() {
    // open() does not block, so this function returns while the dialog is still up; the flag keeps
    // a second call from stacking another dialog on it.
    if (m_isConfirmingClear)
        return;
    m_isConfirmingClear = true;

    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("clearAllConfirmation"));
    // The deletion is deferred to the event loop, so box and its buttons are still valid in the
    // finished() handler.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(tr("Remove all captured clips?"));
    // The title bar may be small or missing: the question leads the dialog's text as well.
    box->setTextFormat(Qt::RichText);
    // The text is rich text, so a translation containing & or < must be escaped to show as
    // written.
    box->setText(QStringLiteral("<b>%1</b>").arg(tr("Remove all captured clips?").toHtmlEscaped()));
    box->setInformativeText(tr("This removes every clip from memory and deletes the local archive."));
    QPushButton* clear = box->addButton(tr("Clear All Clipboard Data"), QMessageBox::DestructiveRole);
    clear->setObjectName(QStringLiteral("confirmClearAll"));
    settingsstyle::applyDestructiveLook(clear);
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    // Enter and Escape both lead to Cancel, so wiping takes a deliberate press of the other
    // button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);

    connect(box, &QMessageBox::finished, this, [this, box, clear] {
        // Reset first, whatever the answer, or a cancelled dialog would block every later attempt.
        m_isConfirmingClear = false;
        // The result code of a custom button is opaque, so the pressed button itself is compared.
        if (box->clickedButton() != clear)
            return;
        // Emptying the stack schedules a save of the empty stack, which runs after the deletion: what
        // ends on disk is an archive without clips (or none, when the stack is session-only).
        m_services.clipStore.clear();
        Q_EMIT archiveDeletionRequested();
        m_services.pasteboard.relinquish();
    });
    box->open();
}
