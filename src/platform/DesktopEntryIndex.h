#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// The last part of a reverse-DNS name ("Thunar" for "org.xfce.Thunar"); empty for a name with fewer than
// three parts, which is a plain name ("vim.tiny" is not reverse DNS).
QString lastReverseDnsPart(const QString& name);

// One application's desktop entry (a .desktop file of type Application).
struct DesktopEntry {
    // The desktop-entry ID: the file's path below its applications folder with '/' turned into '-',
    // without ".desktop" ("org.gnome.Nautilus", "kde4-kate"). The identifier that exclusion lists hold.
    QString id;
    QString name;                           // Name
    QHash<QString, QString> localizedNames; // Name[xx], Name[xx_YY], Name[xx@mod]… by locale key
    QString startupWMClass;                 // StartupWMClass, empty when not set
    // The file names of the programs that run it: Exec's program and TryExec, without their folders
    // ("thunar" for "Exec=thunar %U"); empty when the entry names none.
    QString execProgram;
    QString tryExecProgram;
    // Whether Exec passes arguments of its own beyond the field codes ("mousepad --preferences"): such
    // an entry opens a part of a program rather than the program itself.
    bool execHasArguments = false;
    QString iconName;       // Icon, empty when not set
    QStringList categories; // Categories
    bool noDisplay = false; // NoDisplay: kept out of menus, but still installed

    // Name in the locale's language when the entry has it (Name[lang_COUNTRY], then Name[lang]),
    // else Name.
    QString localizedName(const QLocale& locale = QLocale()) const;

    // Parses one desktop file. No value when it is unreadable, not an application, or hidden.
    static std::optional<DesktopEntry> fromFile(const QString& path, const QString& id);
};

// The desktop entries of the XDG application folders, scanned once and kept, so that finding the entry
// of a window costs a hash lookup. A lookup that finds nothing checks (at most every few seconds, with
// one stat of each folder) whether a folder changed, and scans again if one did: an application
// installed while we run is found without scanning on every lookup.
class DesktopEntryIndex {
  public:
    // $XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS/applications, with the XDG defaults.
    static QStringList standardApplicationFolders();

    // refreshInterval: how often a lookup that finds nothing may look at the folders again.
    explicit DesktopEntryIndex(QStringList folders = standardApplicationFolders(),
                               std::chrono::milliseconds refreshInterval = std::chrono::seconds(2));

    const DesktopEntry* entryForId(const QString& id);
    // The entry whose StartupWMClass is exactly this window class.
    const DesktopEntry* entryForStartupWMClass(const QString& wmClass);
    // The entry whose ID equals the name, ignoring case: programs whose entry has no StartupWMClass
    // usually have a window class or instance equal to their entry's name ("firefox-esr", "xterm").
    const DesktopEntry* entryForIdIgnoringCase(const QString& name);
    // The entry whose StartupWMClass equals the class ignoring case: programs and their packagers do not
    // always agree on capitals ("KeePassXC" against StartupWMClass=keepassxc).
    const DesktopEntry* entryForStartupWMClassIgnoringCase(const QString& wmClass);
    // The entry with this short name, ignoring case: the name is compared with each ID and with the last
    // part of each reverse-DNS ID ("Thunar" finds "org.xfce.Thunar" or "thunar", whichever is installed).
    // Reverse-DNS names are cut to their last part first.
    const DesktopEntry* entryForShortName(const QString& name);
    // The entry that runs this program (a file name, without folders), by Exec or TryExec. Where several
    // do, one that is listed and runs the program without arguments of its own wins.
    const DesktopEntry* entryForExecutable(const QString& program);

    // Every entry, earlier folders taking precedence for an ID.
    const QList<DesktopEntry>& entries() const { return m_entries; }
    // Scans again when a folder changed since the last scan or check (one stat per folder).
    void refreshIfChanged();

  private:
    template <typename Lookup> const DesktopEntry* findRefreshingOnMiss(Lookup lookup);
    void scan();
    bool foldersChanged() const;

    QStringList m_folders;
    QList<DesktopEntry> m_entries;
    QHash<QString, qsizetype> m_byId;
    QHash<QString, qsizetype> m_byIdFolded;
    QHash<QString, qsizetype> m_byWMClass;
    QHash<QString, qsizetype> m_byWMClassFolded;
    QHash<QString, qsizetype> m_byLastIdPartFolded;
    QHash<QString, qsizetype> m_byExecutable;
    std::chrono::milliseconds m_refreshInterval;
    QList<QDateTime> m_folderTimes; // invalid for a folder that did not exist
    std::chrono::steady_clock::time_point m_lastCheck;
};
