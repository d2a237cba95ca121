#pragma once

#include "model/Clip.h"

#include <QList>
#include <QString>

#include <optional>

// Keeps the clip stack in one JSON file, clips.json in the given folder or by default in
// $XDG_DATA_HOME/Vellumo (~/.local/share/Vellumo). Every operation is silent: a file that cannot be
// read is an empty stack, a file that cannot be written is not written.
//
// save streams the archive into a temporary file beside the target and renames it into place after
// flushing it to disk (AtomicFile), so a crash at any moment leaves the old or the new archive, and
// it never holds the JSON text in memory. The file is 0600 in a 0700 folder. save and load keep no
// state and may run on any thread (e.g. a background save of a copied QList<Clip>); two saves to the
// same file should not run at once (the later rename wins, each file stays whole).
class ClipPersistence {
  public:
    explicit ClipPersistence(std::optional<QString> directory = {});

    // The archive's full path.
    QString fileURL() const { return filePath_; }

    void save(const QList<Clip>& clips) const;
    // The archive's clips, or an empty list if it is missing, unreadable or invalid in any way. Never
    // modifies the file.
    QList<Clip> load() const;
    // Removes the file; a missing file or a failure is ignored. The folder stays.
    void deleteFile() const;

    static QString defaultDirectory();

  private:
    void removeStaleTemporaryFiles() const;

    QString filePath_;
};
