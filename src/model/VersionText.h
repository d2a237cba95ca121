#pragma once

#include <QString>

// The version users see, "1.4 (27)": the release, then the build number in parentheses. A part that is
// missing (empty) reads "?", so a build without a number still says which release it is.
QString displayVersion(const QString& shortVersion, const QString& buildNumber);

// This build's version as users see it in our windows (settings, feedback, update dialogs).
QString applicationDisplayVersion();
