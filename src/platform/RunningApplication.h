#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// A handle on a running application, as the workspace found it: who it is and whether it is still in
// front or still there. Used on the main thread; a handle stays valid (and answers "terminated") after
// the application has gone.
class RunningApplication {
  public:
    virtual ~RunningApplication() = default;

    // Its identifier for exclusion lists: the desktop-entry ID when one is known, else the program's
    // own class name.
    virtual std::optional<QString> bundleIdentifier() const = 0;
    // Its name as the user sees it, in the current locale where the desktop entry offers one.
    virtual std::optional<QString> localizedName() const = 0;
    virtual std::optional<qint64> processIdentifier() const = 0;
    // Whether one of these identifiers, as an exclusion list holds them, names it: its desktop-entry ID,
    // any other name it goes by (the IDs its window declares, its window class, its program), ignoring
    // case, or an identifier that stands for the same desktop entry. An application goes by several
    // names, and an exclusion must hold whichever of them the list was given.
    virtual bool isNamedByAnyOf(const QStringList& identifiers) const = 0;

    // Whether it is the application in front now. Asks the display server each time.
    virtual bool isActive() const = 0;
    // Whether it has gone (its window no longer exists). Asks the display server each time.
    virtual bool isTerminated() const = 0;
    // Asks for it to be brought to the front, without waiting for that to happen. False when the
    // request could not be made (it has gone).
    virtual bool activate() = 0;

  protected:
    RunningApplication() = default;
};
