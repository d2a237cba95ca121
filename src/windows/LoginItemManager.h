#pragma once

#include <QObject>
#include <QString>

// Whether Vellumo starts by itself when the user logs in, as an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/vellumo.desktop). The file is the truth: the manager only mirrors it in
// `isEnabled`, read at construction and again after each change, so a toggle bound to it shows what
// really happened (a folder we may not write springs the toggle back). An entry for a Vellumo executable
// that no longer exists is pointed at this one when the manager is made. Main thread.
class LoginItemManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)

  public:
    // `executable` is the program the entry must run (this one by default).
    explicit LoginItemManager(QString entryPath = standardEntryPath(), QString executable = {},
                              QObject* parent = nullptr);

    static QString standardEntryPath();

    bool isEnabled() const { return m_isEnabled; }
    // Writes the entry (atomically) or removes it, then reads it again. Failures are not reported:
    // isEnabled() tells what the file now says.
    void setEnabled(bool enabled);

    // What an entry says, as far as starting at login goes.
    struct Entry {
        QString program; // the first word of Exec, unquoted; empty when there is none
        bool hidden = false;
        bool autostartDisabled = false; // X-GNOME-Autostart-enabled=false
    };
    static Entry parse(const QByteArray& contents);
    // The entry we write for `executable`.
    static QByteArray contents(const QString& executable);
    // `path` as one Exec argument: quoted when it holds a character the format reserves.
    static QString quotedExecArgument(const QString& path);

  Q_SIGNALS:
    void isEnabledChanged();

  private:
    void followMovedExecutable();
    void read();
    bool runsThisExecutable(const Entry& entry) const;

    QString m_entryPath;
    QString m_executable;
    bool m_isEnabled = false;
};
