#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <sys/stat.h>

// Reading and setting aside the files that hold the user's data (the archive, the preferences).
//
// A file of ours is always a regular file that we wrote by renaming a temporary file into place. Whatever
// else sits under that name (a FIFO, a device, a symbolic link, a folder) was put there by someone else:
// it is never opened in a way that could block, never followed, never renamed and never replaced.
namespace userfile {

enum class OpenStatus {
    opened,    // a regular file, open for reading
    missing,   // nothing under that name (or a folder on the way is missing)
    notAFile,  // something that is not a regular file: left exactly as it is
    unreadable // a regular file that could not be opened
};

struct Opened {
    int fd = -1; // owned by the caller when status is opened
    OpenStatus status = OpenStatus::missing;
    struct stat info {};
};

// Opens `path` read-only without following a symbolic link and without blocking (a FIFO with no writer
// or a device would otherwise hang the start), then checks that it is a regular file.
Opened openForReading(const QByteArray& path);

enum class Links { notFollowed, followed };

// The whole of the regular file at `path`, opened as openForReading opens it, or nothing when there is
// none, it cannot be read or it holds more than `maxBytes` (a file that large is not one we need, and is
// never loaded whole). With Links::followed, symbolic links on the way are resolved first, as the
// desktop does for the entries it reads; a dangling or looping one is no file.
std::optional<QByteArray> readAll(const QString& path, qint64 maxBytes, Links links = Links::notFollowed);

// How many set-aside copies of one file are kept; older ones are deleted.
constexpr int keptCopies = 3;

// Moves the regular file at `path` to "<path>.unreadable-YYYYMMDD-HHMMSS" (local time of `now`, with
// "-N" appended when that name is taken), makes it 0600 and deletes all but the newest keptCopies such
// files. Returns the new path, or nothing when `path` is not a regular file or could not be moved.
std::optional<QString> setAside(const QString& path, const QDateTime& now = QDateTime::currentDateTime());

// Deletes every set-aside copy of `path` (when the user clears the history they hold).
void removeSetAsideCopies(const QString& path);

} // namespace userfile
