#pragma once

#include <QLocale>
#include <QString>

#include <optional>

class DesktopEntryIndex;

// What a window tells about the program that made it: the window properties that name an
// application. Empty strings for properties the window does not have.
struct WindowIdentityHints {
    QString gtkApplicationId; // _GTK_APPLICATION_ID: the desktop-entry ID, set by GTK applications
    QString kdeDesktopFile;   // _KDE_NET_WM_DESKTOP_FILE: the same, set by KDE applications
    QString instanceName;     // WM_CLASS, first part
    QString className;        // WM_CLASS, second part
};

// Who a window's application is, for exclusion lists and for the source shown beside a clip.
struct ApplicationIdentity {
    std::optional<QString> bundleIdentifier;
    std::optional<QString> localizedName;

    friend bool operator==(const ApplicationIdentity&, const ApplicationIdentity&) = default;
};

// The identifier is the desktop-entry ID when one can be found, checked in this order: the ID the
// window declares (_GTK_APPLICATION_ID, then _KDE_NET_WM_DESKTOP_FILE, any ".desktop" dropped; kept even
// when no such entry is installed); the entry whose StartupWMClass is the class; the entry whose ID is
// the class, then the instance, ignoring case (most entries have no StartupWMClass, yet their
// program's class is their name: "firefox-esr", "xterm"). Otherwise it is the class itself. The name is
// the entry's Name in the locale, else the class. No value where there is nothing to go by.
ApplicationIdentity identifyApplication(const WindowIdentityHints& window, DesktopEntryIndex& entries,
                                        const QLocale& locale = QLocale());
