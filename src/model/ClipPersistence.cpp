#include "model/ClipPersistence.h"

#include "model/AtomicFile.h"
#include "model/ClipJson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

ClipPersistence::ClipPersistence(std::optional<QString> directory)
    : filePath_(QDir(directory.value_or(defaultDirectory())).filePath(QStringLiteral("clips.json"))) {}

QString ClipPersistence::defaultDirectory() {
    // GenericDataLocation is $XDG_DATA_HOME, else ~/.local/share.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Vellumo");
}

void ClipPersistence::save(const QList<Clip>& clips) const {
    AtomicFile file(filePath_);
    if (!file.open())
        return;
    if (!cliparchive::writeArchive(clips, file))
        return; // the temporary file is removed; the old archive stays
    if (file.commit())
        removeStaleTemporaryFiles();
}

void ClipPersistence::removeStaleTemporaryFiles() const {
    // A save that was killed leaves its temporary file (as big as the archive) behind; the next
    // successful save removes such leftovers. The application never runs two saves at once, so any other
    // temporary file of this archive belongs to a writer that is gone.
    const QFileInfo info(filePath_);
    const QStringList pattern{info.fileName() + QStringLiteral(".??????.tmp")};
    QDir folder = info.dir();
    for (const QString& name : folder.entryList(pattern, QDir::Files | QDir::Hidden | QDir::System))
        folder.remove(name);
}

QList<Clip> ClipPersistence::load() const {
    std::optional<QList<Clip>> clips = cliparchive::readArchiveFile(filePath_);
    return clips ? std::move(*clips) : QList<Clip>();
}

void ClipPersistence::deleteFile() const {
    ::unlink(QFile::encodeName(filePath_).constData());
}
