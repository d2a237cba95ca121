#pragma once

#include <QAction>
#include <QElapsedTimer>
#include <QHash>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include <utility>

class AppState;

// The tray icon with the clip count and its menu: the count, "Show Copy Stack", "Clear Stack",
// "Pause Capture" / "Resume Capture", "Enable Direct Pasting…" where pasting by keystroke is
// impossible, "Send Feedback…" and the update check where this build has a server for them,
// "Settings" and "Quit Vellumo". Follows the stack, the pause state and update availability live.
// The menu opens on a left click as on a right one. When the tray host starts after us the icon docks
// by itself; without a tray we keep running.
class StatusMenu : public QObject {
    Q_OBJECT

  public:
    explicit StatusMenu(AppState& state, QObject* parent = nullptr);

    QMenu& menu() { return m_menu; }

    // Tells the user something that went wrong, once, as a tray notification: now, or when a tray host
    // appears (at login the panel often starts after us). Notices wait in order until then. The
    // application state's notices of the run (saves that fail, and work again) come here by themselves.
    void showNotice(const QString& title, const QString& message,
                    QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Warning);

    // Refreshes every item from the services (also done on every change they report, and each time
    // the menu opens).
    void refresh();

  Q_SIGNALS:
    // The visible items after a refresh, as "text" or "text (disabled)", top to bottom.
    void refreshed(const QStringList& items);
    // A notice (or several, under one title) went to the tray.
    void noticeShown(const QString& title);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // A menu opened less than this long before a left click was opened for it (by the tray host).
    static constexpr qint64 doubleOpeningMs = 500;

    void openMenuAtPointer();
    void refreshIcon();
    void explainDirectPasting();
    void showPendingNotices();

    AppState& m_state;
    QSystemTrayIcon m_tray;
    QMenu m_menu;
    QAction* m_count;
    QAction* m_showStack;
    QAction* m_clear;
    QAction* m_pause;
    QAction* m_directPastingSeparator;
    QAction* m_directPasting;
    QAction* m_feedback;
    QAction* m_updates;
    QAction* m_settings;
    QAction* m_quit;
    int m_iconCount = -1;
    struct PendingNotice {
        QString title;
        QString message;
        QSystemTrayIcon::MessageIcon icon;
    };
    QList<PendingNotice> m_pendingNotices;
    QTimer m_noticeTimer;
    QElapsedTimer m_menuShown; // since the menu last opened
    // The icons made so far, by count. Each new QIcon gets its own entries in Qt's pixmap cache when
    // the tray draws it, kept until that cache is full (10 MB): a copy into a full stack changes the
    // count twice (one more, then trimmed back), and a new icon each time grew the process by about
    // 2.6 KB a copy. Reusing the icon of a count hits the cache instead.
    QHash<int, QIcon> m_icons;
};
