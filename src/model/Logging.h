#pragma once

#include <QLoggingCategory>

// What went wrong with the user's files and the clipboard, for a report a user can send: warnings
// are written to standard error (which the session keeps in its log); QT_LOGGING_RULES picks what is
// shown, e.g. "vellumo.*.debug=true" for every save. Messages name files and sizes, never what a clip
// holds.
Q_DECLARE_LOGGING_CATEGORY(lcArchive)     // vellumo.archive: reading and saving clips.json
Q_DECLARE_LOGGING_CATEGORY(lcPreferences) // vellumo.preferences: preferences.json
Q_DECLARE_LOGGING_CATEGORY(lcCapture)     // vellumo.capture: clipboard contents that were not kept
Q_DECLARE_LOGGING_CATEGORY(lcInstance)    // vellumo.instance: the lock and the --toggle channel
