#pragma once

#include "app/UpdateFeed.h"

#include <QString>

// What people see of an update check they asked for. The update manager decides when to say what; an
// implementation only presents it (dialogs in the application, a recording fake in tests). Checks that
// run on their own schedule show nothing.
class UpdateUserInterface {
  public:
    virtual ~UpdateUserInterface() = default;

    // The newest release is this one (or an older one): nothing to do.
    virtual void showUpToDate(const AppVersion& current) = 0;
    // A newer release exists; the user may open its release page in the browser.
    virtual void showUpdateAvailable(const UpdateRelease& release, const AppVersion& current) = 0;
    // The check could not be completed; reason is a sentence for people.
    virtual void showCheckFailed(const QString& reason) = 0;
};
