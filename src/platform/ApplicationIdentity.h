#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>

class DesktopEntryIndex;
struct DesktopEntry;

// What a window tells about the program that made it: the window properties that name an
// application, and the program its process runs. Empty for what the window does not say.
struct WindowIdentityHints {
    QString gtkApplicationId; // _GTK_APPLICATION_ID: the desktop-entry ID, set by GTK applications
    QString kdeDesktopFile;   // _KDE_NET_WM_DESKTOP_FILE: the same, set by KDE applications
    QString instanceName;     // WM_CLASS, first part
    QString className;        // WM_CLASS, second part
    // The file names (no folders) of the program of _NET_WM_PID: its executable, then its argv[0].
    QStringList executables;
};

// Who a window's application is, for exclusion lists and for the source shown beside a clip.
struct ApplicationIdentity {
    std::optional<QString> bundleIdentifier;
    std::optional<QString> localizedName;
    // Every name the application goes by, case-folded: its entry's ID and StartupWMClass, the IDs the
    // window declared, the WM_CLASS instance and class, the program's file names. An exclusion list
    // may hold any of them (earlier versions stored the window class).
    QStringList aliases;

    friend bool operator==(const ApplicationIdentity&, const ApplicationIdentity&) = default;
};

// The identifier is the ID of the installed desktop entry the window's clues lead to, tried from the
// surest to the loosest, so that a clue that leads nowhere does not stop the search:
//   1. the ID the window declares (_GTK_APPLICATION_ID, then _KDE_NET_WM_DESKTOP_FILE, ".desktop"
//      dropped);
//   2. the entry whose StartupWMClass is the class, then the instance;
//   3. the entry whose ID is a declared ID, the class or the instance, ignoring case;
//   4. the entry whose StartupWMClass is the class or the instance, ignoring case;
//   5. the entry whose ID, or the last part of whose reverse-DNS ID, is the last part of a declared ID,
//      the class or the instance, ignoring case ("org.xfce.Thunar" and "Thunar" find "thunar";
//      "Ristretto" finds "org.xfce.ristretto");
//   6. the entry whose Exec or TryExec runs the window's program.
// Without an entry it is the declared ID, else the class. The name is the entry's Name in the locale,
// else the class. No value where there is nothing to go by.
ApplicationIdentity identifyApplication(const WindowIdentityHints& window, DesktopEntryIndex& entries,
                                        const QLocale& locale = QLocale());

// The installed entry an identifier from an exclusion list stands for, by the rules above (the
// identifier taken as a declared ID and as a window class): the chooser stores entry IDs, earlier
// versions stored window classes ("Thunar") or declared IDs ("org.xfce.Thunar").
const DesktopEntry* entryNamedBy(const QString& identifier, DesktopEntryIndex& entries);

// Whether an identifier from an exclusion list names the application: it is one of the application's
// aliases, ignoring case, or it stands for the same installed entry.
bool identityIsNamedBy(const ApplicationIdentity& identity, const QString& identifier,
                       DesktopEntryIndex& entries);

// The file names of the program process `pid` runs: /proc/PID/exe, then argv[0] from /proc/PID/cmdline
// (an interpreter's scripts and wrappers differ in the two). Empty when the process cannot be read.
QStringList executableNamesOfProcess(qint64 pid);
