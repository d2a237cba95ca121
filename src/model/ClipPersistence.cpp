/*
 * Keeps the clip list in one clips.json file and turns the outcome of each read or save into a
 * status, a log line or a reason. Saving goes through an AtomicFile, reading through the archive
 * reader; both use the path fixed in the constructor. Log messages carry counts, the path and
 * error texts, never clip contents.
 */
#include "model/ClipPersistence.h"

#include "model/AtomicFile.h"
#include "model/ClipJson.h"
#include "model/Logging.h"
#include "model/UserFile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

ClipPersistence::ClipPersistence(std::optional<QString> directory)
    : m_filePath(QDir(directory.value_or(defaultDirectory())).filePath(QStringLiteral("clips.json"))) {}

QString ClipPersistence::defaultDirectory() {
    // GenericDataLocation is $XDG_DATA_HOME, else ~/.local/share.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Vellumo");
}

bool ClipPersistence::save(const QList<Clip>& clips, QString* reason) const {
    // The temporary file goes whenever a step fails; the old archive stays as it was.
    AtomicFile file(m_filePath);
    // The order matters: commit() is reached only when the whole archive was written, so a
    // half-written one never replaces the old file.
    if (file.open() && cliparchive::writeArchive(clips, file) && file.commit()) {
        qCDebug(lcArchive, "saved %lld clips", static_cast<long long>(clips.size()));
        return true;
    }
    // Not the clips: only how many, and what the system said.
    const QString why = file.error() != 0 ? QString::fromLocal8Bit(std::strerror(file.error()))
                                          : QStringLiteral("a clip could not be encoded");
    qCWarning(lcArchive, "cannot save %lld clips to %s: %s", static_cast<long long>(clips.size()),
              qPrintable(m_filePath), qPrintable(why));
    if (reason)
        *reason = why;
    return false;
}

void ClipPersistence::removeLeftoverTemporaryFiles() const {
    AtomicFile::removeLeftovers(m_filePath);
}

ClipPersistence::Contents ClipPersistence::read() const {
    // The initial value is never acted on: readArchiveFile sets an error whenever it returns no
    // clips.
    cliparchive::ArchiveFileError error{};
    std::optional<QList<Clip>> clips = cliparchive::readArchiveFile(m_filePath, &error);
    if (clips)
        return {std::move(*clips), Status::loaded};
    switch (error) {
    case cliparchive::ArchiveFileError::missing:
        return {{}, Status::missing};
    case cliparchive::ArchiveFileError::notAFile:
        qCWarning(lcArchive, "%s is not a regular file", qPrintable(m_filePath));
        return {{}, Status::notAFile};
    case cliparchive::ArchiveFileError::unreadable:
        qCWarning(lcArchive, "cannot read %s", qPrintable(m_filePath));
        break;
    case cliparchive::ArchiveFileError::invalid:
        qCWarning(lcArchive, "%s is not an archive of this version, or a clip in it is damaged",
                  qPrintable(m_filePath));
        break;
    }
    // Read errors and invalid archives share this status; only the log tells them apart.
    return {{}, Status::unreadable};
}

std::optional<QString> ClipPersistence::setAside() const {
    return userfile::setAside(m_filePath);
}

void ClipPersistence::deleteFile() const {
    const QByteArray path = QFile::encodeName(m_filePath);
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link is not a regular file here and stays, as
    // does a folder or FIFO.
    if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode))
        ::unlink(path.constData());
}
