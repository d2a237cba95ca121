#include "app/StatusMenu.h"

#include "app/AppState.h"
#include "app/HotKeyManager.h"
#include "app/StatusIcon.h"

#include <QApplication>
#include <QCursor>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPalette>

StatusMenu::StatusMenu(AppState& state, QObject* parent) : QObject(parent), m_state(state) {
    m_count = m_menu.addAction(QString());
    m_count->setEnabled(false);
    m_menu.addSeparator();
    m_showStack = m_menu.addAction(tr("Show Copy Stack"), [this] { m_state.togglePanel(); });
    m_clear = m_menu.addAction(tr("Clear Stack"), [this] { m_state.clipStore().clear(); });
    m_pause = m_menu.addAction(QString(), [this] {
        ClipboardMonitor& monitor = m_state.clipboardMonitor();
        monitor.setPaused(!monitor.isPaused());
    });
    m_directPastingSeparator = m_menu.addSeparator();
    m_directPasting = m_menu.addAction(tr("Enable Direct Pasting…"), [this] { explainDirectPasting(); });
    m_menu.addSeparator();
    // A build without a feedback host or an update feed (what distributions ship: their package manager
    // updates) leaves the item out rather than offer something that can only fail.
    m_feedback = m_menu.addAction(tr("Send Feedback…"), [this] { m_state.showFeedback(); });
    m_feedback->setVisible(m_state.canSendFeedback());
    m_updates = m_menu.addAction(QString(), [this] { m_state.updateManager().checkForUpdates(); });
    m_updates->setVisible(m_state.updateManager().checksEnabled());
    m_settings = m_menu.addAction(tr("Settings"), [this] { m_state.showSettings(); });
    m_settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    m_quit = m_menu.addAction(tr("Quit Vellumo"), qApp, &QCoreApplication::quit);
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

    m_tray.setContextMenu(&m_menu);
    m_tray.setToolTip(QStringLiteral("Vellumo"));
    // A left click opens the menu as well, as a click on a status item does on most desktops (Qt's own
    // tray icon opens it on a right click only).
    connect(&m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            openMenuAtPointer();
    });
    connect(&m_menu, &QMenu::aboutToShow, this, [this] { m_menuShown.start(); });

    connect(&m_state.clipStore(), &ClipStore::clipsChanged, this, &StatusMenu::refresh);
    connect(&m_state.clipboardMonitor(), &ClipboardMonitor::isPausedChanged, this, &StatusMenu::refresh);
    connect(&m_state.updateManager(), &UpdateManager::updateAvailableChanged, this, &StatusMenu::refresh);
    connect(&m_state.hotKeyManager(), &HotKeyManager::registeredChanged, this, &StatusMenu::refresh);
    connect(&m_state, &AppState::noticeRaised, this,
            [this](const QString& title, const QString& message, bool problem) {
                showNotice(title, message, problem ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
            });
    // Direct pasting can become possible while we run; look again whenever the menu opens.
    connect(&m_menu, &QMenu::aboutToShow, this, &StatusMenu::refresh);
    // The icon is drawn in the theme's text colour: draw it again when the theme changes.
    qApp->installEventFilter(this);

    m_noticeTimer.setSingleShot(true);
    connect(&m_noticeTimer, &QTimer::timeout, this, &StatusMenu::showPendingNotices);

    refresh();
    m_tray.show();
}

void StatusMenu::refresh() {
    const qsizetype count = m_state.clipStore().clips().size();
    m_count->setText(tr("%1 clips").arg(qint64(count)));
    // The shortcut is shown only while it works: a grab another program refused would be a false
    // promise. (Written into the text: Qt would call Super "Meta".)
    m_showStack->setText(m_state.hotKeyManager().isRegistered()
                             ? tr("Show Copy Stack") + u'\t' + keyChordText(HotKeyManager::chord())
                             : tr("Show Copy Stack"));
    m_clear->setEnabled(count > 0);
    m_pause->setText(m_state.clipboardMonitor().isPaused() ? tr("Resume Capture") : tr("Pause Capture"));

    const bool canPaste = m_state.canPostKeystrokes();
    m_directPastingSeparator->setVisible(!canPaste);
    m_directPasting->setVisible(!canPaste);

    if (m_state.updateManager().updateAvailable()) {
        m_updates->setText(tr("Update Available…"));
        m_updates->setIcon(updateBadge());
    } else {
        m_updates->setText(tr("Check for Updates…"));
        m_updates->setIcon(QIcon());
    }
    refreshIcon();

    static const QMetaMethod refreshedSignal = QMetaMethod::fromSignal(&StatusMenu::refreshed);
    if (isSignalConnected(refreshedSignal)) { // the list is made only for someone who reads it
        QStringList items;
        for (const QAction* action : m_menu.actions()) {
            if (!action->isVisible())
                continue;
            if (action->isSeparator())
                items.append(QStringLiteral("-"));
            else
                items.append(action->isEnabled() ? action->text()
                                                 : action->text() + QStringLiteral(" (disabled)"));
        }
        Q_EMIT refreshed(items);
    }
}

void StatusMenu::openMenuAtPointer() {
    // Some tray hosts show the menu themselves on a left click and report the click as well, in either
    // order: look once the events of this click have been handled, and leave a menu that is open, or
    // was opened for this click, alone.
    QTimer::singleShot(0, this, [this] {
        const bool justShown = m_menuShown.isValid() && m_menuShown.elapsed() < doubleOpeningMs;
        if (!m_menu.isVisible() && !justShown)
            m_menu.popup(QCursor::pos());
    });
}

bool StatusMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
        m_iconCount = -1;
        m_icons.clear(); // drawn in the old text colour
        refreshIcon();
    }
    return QObject::eventFilter(watched, event);
}

void StatusMenu::refreshIcon() {
    const int count = int(std::min<qsizetype>(m_state.clipStore().clips().size(), 99));
    if (count == m_iconCount)
        return;
    m_iconCount = count;
    auto icon = m_icons.constFind(count);
    if (icon == m_icons.constEnd())
        icon =
            m_icons.insert(count, makeStatusIcon(count, QApplication::palette().color(QPalette::WindowText)));
    m_tray.setIcon(*icon);
    m_tray.setToolTip(tr("Vellumo: %1 clips").arg(qint64(m_state.clipStore().clips().size())));
}

void StatusMenu::showNotice(const QString& title, const QString& message, QSystemTrayIcon::MessageIcon icon) {
    m_pendingNotices.append({title, message, icon});
    // Not at once: an icon shown a moment ago is not docked yet, and a balloon needs its place.
    if (!m_noticeTimer.isActive())
        m_noticeTimer.start(500);
}

void StatusMenu::showPendingNotices() {
    if (!QSystemTrayIcon::isSystemTrayAvailable() || !m_tray.isVisible()) {
        m_noticeTimer.start(2000); // look again: a tray host may start later
        return;
    }
    m_noticeTimer.stop();
    const QList<PendingNotice> notices = std::exchange(m_pendingNotices, {});
    if (notices.isEmpty())
        return;
    // One message: a second balloon would replace the first before it could be read.
    QStringList messages;
    QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information;
    for (const PendingNotice& notice : notices) {
        messages.append(notices.size() == 1 ? notice.message
                                            : notice.title + QStringLiteral(": ") + notice.message);
        if (notice.icon == QSystemTrayIcon::Warning)
            icon = QSystemTrayIcon::Warning;
    }
    const QString title = notices.size() == 1 ? notices.first().title : tr("Vellumo needs your attention");
    m_tray.showMessage(title, messages.join(QStringLiteral("\n\n")), icon, 30000);
    Q_EMIT noticeShown(title);
}

void StatusMenu::explainDirectPasting() {
    QMessageBox box(QMessageBox::Information, tr("Direct Pasting Is Not Available"),
                    tr("Vellumo cannot paste into other applications on this display."), QMessageBox::Ok);
    box.setInformativeText(AppState::whyNoKeystrokes() + QStringLiteral("\n\n") +
                           tr("A chosen clip is left on the clipboard instead: press Ctrl+V (Shift+Insert in "
                              "a terminal) to paste it."));
    box.exec();
}
