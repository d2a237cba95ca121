#include "windows/GeneralSettingsView.h"

#include "model/PreferencesStore.h"
#include "model/VersionText.h"
#include "platform/LoginItemManager.h"
#include "windows/SettingsStyle.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QToolButton* stepButton(const QString& text, const QString& accessibleName, const QString& objectName) {
    auto* button = new QToolButton;
    button->setText(text);
    button->setAccessibleName(accessibleName);
    button->setObjectName(objectName);
    button->setAutoRepeat(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setFixedWidth(button->sizeHint().height() + 4);
    return button;
}

// A framed group of rows. (An untitled group box would keep room for a title it does not have.)
QFrame* section() {
    auto* frame = new QFrame;
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Plain);
    return frame;
}

} // namespace

GeneralSettingsView::GeneralSettingsView(SettingsServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)) {
    // Two grouped sections, as a settings form: the preferences, then the version on its own.
    auto* preferencesSection = section();
    auto* preferencesLayout = new QVBoxLayout(preferencesSection);

    m_launchAtLogin = new QCheckBox(tr("Launch at login"));
    m_launchAtLogin->setObjectName(QStringLiteral("launchAtLogin"));
    preferencesLayout->addWidget(m_launchAtLogin);
    // Why the last click did not take, under the toggle that sprang back; hidden until then.
    m_launchAtLoginRefusal = settingsstyle::captionLabel(QString());
    m_launchAtLoginRefusal->setObjectName(QStringLiteral("launchAtLoginRefusal"));
    m_launchAtLoginRefusal->hide();
    preferencesLayout->addWidget(m_launchAtLoginRefusal);

    auto* stackSizeRow = new QHBoxLayout;
    m_stackSizeLabel = new QLabel;
    m_stackSizeLabel->setObjectName(QStringLiteral("stackSizeLabel"));
    m_stackSizeLabel->setTextFormat(Qt::PlainText);
    m_stackSizeDown = stepButton(QStringLiteral("\u2212"), tr("Decrease"), QStringLiteral("stackSizeDown"));
    m_stackSizeUp = stepButton(QStringLiteral("+"), tr("Increase"), QStringLiteral("stackSizeUp"));
    stackSizeRow->addWidget(m_stackSizeLabel);
    stackSizeRow->addStretch();
    stackSizeRow->setSpacing(2);
    stackSizeRow->addWidget(m_stackSizeDown);
    stackSizeRow->addWidget(m_stackSizeUp);
    preferencesLayout->addLayout(stackSizeRow);

    m_clearStackOnQuit = new QCheckBox(tr("Clear stack when Vellumo quits"));
    m_clearStackOnQuit->setObjectName(QStringLiteral("clearStackOnQuit"));
    preferencesLayout->addWidget(m_clearStackOnQuit);

    QLabel* caption = settingsstyle::captionLabel(
        tr("Off by default: your clips are kept in a local file so your history is there next time. Turn on "
           "for session-only memory. Either way, nothing leaves this computer."));
    caption->setObjectName(QStringLiteral("clearStackCaption"));
    preferencesLayout->addWidget(caption);

    auto* versionSection = section();
    auto* versionLayout = new QHBoxLayout(versionSection);
    versionLayout->addWidget(new QLabel(tr("Version")));
    versionLayout->addStretch();
    auto* version = new QLabel(applicationDisplayVersion());
    version->setObjectName(QStringLiteral("version"));
    version->setForegroundRole(QPalette::PlaceholderText);
    versionLayout->addWidget(version);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(preferencesSection);
    layout->addWidget(versionSection);
    layout->addStretch();

    LoginItemManager& loginItems = m_services.loginItems;
    PreferencesStore& preferences = m_services.preferences;

    connect(m_launchAtLogin, &QCheckBox::clicked, this, [this](bool checked) {
        m_services.loginItems.setEnabled(checked);
        // A refusal changes nothing, so no change signal comes: show what the entry says now, and why.
        showLoginItem();
        const QString refusal = m_services.loginItems.refusal();
        m_launchAtLoginRefusal->setText(refusal);
        m_launchAtLoginRefusal->setVisible(!refusal.isEmpty());
    });
    connect(&loginItems, &LoginItemManager::isEnabledChanged, this, [this] {
        // Changed since (from the welcome window, say): the reason no longer holds.
        m_launchAtLoginRefusal->hide();
        showLoginItem();
    });

    connect(m_stackSizeDown, &QToolButton::clicked, this, [this] { stepStackSize(-1); });
    connect(m_stackSizeUp, &QToolButton::clicked, this, [this] { stepStackSize(1); });
    connect(&preferences, &PreferencesStore::maximumStackSizeChanged, this,
            &GeneralSettingsView::showStackSize);

    connect(m_clearStackOnQuit, &QCheckBox::clicked, this,
            [this](bool checked) { m_services.preferences.setClearStackOnQuit(checked); });
    connect(&preferences, &PreferencesStore::clearStackOnQuitChanged, this,
            &GeneralSettingsView::clearStackOnQuitChanged);

    showLoginItem();
    showStackSize();
    m_clearStackOnQuit->setChecked(preferences.clearStackOnQuit());
}

void GeneralSettingsView::showLoginItem() {
    const QSignalBlocker blocker(m_launchAtLogin);
    m_launchAtLogin->setChecked(m_services.loginItems.isEnabled());
}

void GeneralSettingsView::showStackSize() {
    const int size = m_services.preferences.maximumStackSize();
    // A plain decimal number: no group separator, whatever the locale.
    m_stackSizeLabel->setText(tr("Maximum stack size: ") + QString::number(size));
    m_stackSizeDown->setEnabled(size > minimumStackSize);
    m_stackSizeUp->setEnabled(size < maximumStackSize);
}

void GeneralSettingsView::stepStackSize(int steps) {
    // A stored value off the grid (written by hand) snaps to the range on the first step.
    const int current = m_services.preferences.maximumStackSize();
    const int next = std::clamp(current + steps * stackSizeStep, minimumStackSize, maximumStackSize);
    // The stack applies a new limit the next time it adds a clip; nothing is trimmed here.
    m_services.preferences.setMaximumStackSize(next);
}

void GeneralSettingsView::clearStackOnQuitChanged() {
    const bool on = m_services.preferences.clearStackOnQuit();
    {
        const QSignalBlocker blocker(m_clearStackOnQuit);
        m_clearStackOnQuit->setChecked(on);
    }
    // Session-only memory starts now: the archive goes at once (the clips stay in memory until quit,
    // and saves write nothing while the option is on). Turned off, the stack is written straight away
    // rather than at the next copy.
    if (on)
        Q_EMIT archiveDeletionRequested();
    else
        Q_EMIT saveRequested();
}
