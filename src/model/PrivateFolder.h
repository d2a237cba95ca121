#pragma once

#include <QString>

#include <optional>

// Makes `path` a folder that only the user can enter: it is created when missing (new folders 0700),
// and a folder of the user's with wider permissions is narrowed to 0700. Returns why the folder cannot
// be used, for the user, or nothing when it is fine: not a folder; owned by another user (who could
// read, replace or remove the history); writable by others and its permissions cannot be changed.
// Readable but not writable by others is tolerated when it cannot be fixed: the files in it are 0600,
// so only their names show.
std::optional<QString> makeFolderPrivate(const QString& path);
