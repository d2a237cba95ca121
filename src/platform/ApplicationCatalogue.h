#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One installed application, as its desktop entry describes it.
struct InstalledApplication {
    QString id;       // the desktop-entry ID ("org.gnome.Nautilus"): what exclusion lists hold
    QString name;     // Name, in the current locale where the entry has it
    QString iconName; // Icon: a theme icon name, or an absolute path; empty when none
    QStringList categories;
    // NoDisplay: installed, but not meant to be listed in menus and pickers (helpers, handlers).
    bool noDisplay = false;

    friend bool operator==(const InstalledApplication&, const InstalledApplication&) = default;
};

// The applications installed for this user, for pickers (adding an application to the excluded ones)
// and for showing an identifier by its name. Entries that are hidden (deleted for this user) are not
// installed. Used on the main thread.
class ApplicationCatalogue {
  public:
    virtual ~ApplicationCatalogue() = default;

    // Every installed application, sorted by name for the user's locale. Looks at the disk again when
    // an application folder changed since the last look.
    virtual QList<InstalledApplication> applications() = 0;
    // The application with this desktop-entry ID (with or without ".desktop"), else the one another of
    // its names stands for (a window class, "Thunar"), as exclusion lists match them.
    virtual std::optional<InstalledApplication> application(const QString& id) = 0;

  protected:
    ApplicationCatalogue() = default;
};
