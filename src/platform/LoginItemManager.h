#pragma once

#include <QObject>
#include <QString>

#include <optional>

// Whether Vellumo starts by itself when the user logs in, as an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/vellumo.desktop). The file is the truth: the manager only mirrors it in
// `isEnabled`, read at construction and again after each change, so a toggle bound to it shows what
// really happened (a folder we may not write springs the toggle back). An entry under that name that
// is a symbolic link is read through, as the desktop reads it, but never written through: turning it
// off removes the link, turning it on replaces the link. Our own entry for a Vellumo executable that no
// longer exists, or one that an earlier Vellumo wrote in a form the desktop refuses, is rewritten for
// this one when the manager is made. Main thread.
class LoginItemManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)

  public:
    // `executable` is the program the entry must run (this one by default).
    explicit LoginItemManager(QString entryPath = standardEntryPath(), QString executable = {},
                              QObject* parent = nullptr);

    static QString standardEntryPath();

    bool isEnabled() const { return m_isEnabled; }
    // Writes the entry (atomically) or removes it, then reads it again. isEnabled() tells what the file
    // now says, and refusal() why it is not what was asked.
    void setEnabled(bool enabled);
    // Why the last setEnabled left the entry other than asked, as a sentence for the user; empty when
    // it did what was asked.
    const QString& refusal() const { return m_refusal; }

    // Why no autostart entry the desktop can read would start `executable`, as a sentence for the user;
    // nothing when one can be written.
    static std::optional<QString> whyNoEntryCanStart(const QString& executable);

    // What an entry says, as far as starting at login goes.
    struct Entry {
        QString program; // the first word of Exec, unquoted; empty when there is none
        bool hidden = false;
        bool autostartDisabled = false; // X-GNOME-Autostart-enabled=false
        // False for an entry the desktop refuses although `program` could be read from it: the Exec
        // line split by a line break an earlier Vellumo wrote as it stands, or a program with a percent
        // sign (GLib looks the program up before undoing "%%").
        bool desktopCanRead = true;
    };
    static Entry parse(const QByteArray& contents);
    // The entry we write for `executable`.
    static QByteArray contents(const QString& executable);
    // `path` as one Exec argument, in the format's string escapes: quoted when it holds a character the
    // format reserves.
    static QString quotedExecArgument(const QString& path);

  Q_SIGNALS:
    void isEnabledChanged();

  private:
    void repairOwnEntry();
    void read();
    // The entry names this program: it is ours to repair or remove, whether or not it is switched on.
    bool runsThisExecutable(const Entry& entry) const;
    // The desktop starts this program from the entry at login.
    bool startsThisExecutable(const Entry& entry) const;

    QString m_entryPath;
    QString m_executable;
    bool m_isEnabled = false;
    QString m_refusal;
};
