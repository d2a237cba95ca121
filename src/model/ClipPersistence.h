#pragma once

#include "model/Clip.h"

#include <QList>
#include <QString>

#include <optional>

// Keeps the clip stack in one JSON file, clips.json in the given folder or by default in
// $XDG_DATA_HOME/Vellumo (~/.local/share/Vellumo).
//
// save streams the archive into a temporary file beside the target and renames it into place after
// flushing it to disk (AtomicFile), so a crash at any moment leaves the old or the new archive, and
// it never holds the JSON text in memory. The file is 0600 in a 0700 folder. save and read keep no
// state and may run on any thread (e.g. a background save of a copied QList<Clip>); two saves to the
// same file should not run at once (the later rename wins, each file stays whole).
//
// A file that exists but cannot be read is the user's history all the same (a newer version's format,
// one damaged clip, a read error): read() tells it apart from a missing file so that the caller can
// set it aside before anything is saved over it.
class ClipPersistence {
  public:
    enum class Status {
        loaded,     // clips holds the archive
        missing,    // no archive yet
        unreadable, // a regular file that is not a readable archive of this version
        notAFile    // a FIFO, device, symbolic link or folder under the archive's name
    };
    struct Contents {
        QList<Clip> clips;
        Status status = Status::missing;
    };

    explicit ClipPersistence(std::optional<QString> directory = {});

    // The archive's full path.
    QString fileURL() const { return m_filePath; }

    // Writes the whole stack. False when it could not (full disk, read-only folder…): the previous
    // file is then as it was, and the reason is logged (vellumo.archive) and given in `reason`.
    bool save(const QList<Clip>& clips, QString* reason = nullptr) const;
    // Reads the archive. Never modifies anything.
    Contents read() const;
    // The archive's clips, or an empty list whatever the reason.
    QList<Clip> load() const { return read().clips; }
    // Moves an unreadable archive aside (userfile::setAside): its new path, or nothing if that failed.
    std::optional<QString> setAside() const;
    // Removes the archive if it is a regular file (anything else there is not ours); a missing file or a
    // failure is ignored. The folder stays.
    void deleteFile() const;
    // Removes the temporary files of saves that were killed. The caller makes sure that no save runs
    // meanwhile (it holds the single-instance lock and has not started saving yet).
    void removeLeftoverTemporaryFiles() const;

    static QString defaultDirectory();

  private:
    QString m_filePath;
};
