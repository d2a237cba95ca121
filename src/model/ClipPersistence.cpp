#include "model/ClipPersistence.h"

#include "model/AtomicFile.h"
#include "model/ClipJson.h"
#include "model/UserFile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

ClipPersistence::ClipPersistence(std::optional<QString> directory)
    : m_filePath(QDir(directory.value_or(defaultDirectory())).filePath(QStringLiteral("clips.json"))) {}

QString ClipPersistence::defaultDirectory() {
    // GenericDataLocation is $XDG_DATA_HOME, else ~/.local/share.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Vellumo");
}

void ClipPersistence::save(const QList<Clip>& clips) const {
    AtomicFile file(m_filePath);
    if (!file.open())
        return;
    if (!cliparchive::writeArchive(clips, file))
        return; // the temporary file is removed; the old archive stays
    file.commit();
}

void ClipPersistence::removeLeftoverTemporaryFiles() const {
    AtomicFile::removeLeftovers(m_filePath);
}

ClipPersistence::Contents ClipPersistence::read() const {
    cliparchive::ArchiveFileError error{};
    std::optional<QList<Clip>> clips = cliparchive::readArchiveFile(m_filePath, &error);
    if (clips)
        return {std::move(*clips), Status::loaded};
    switch (error) {
    case cliparchive::ArchiveFileError::missing:
        return {{}, Status::missing};
    case cliparchive::ArchiveFileError::notAFile:
        return {{}, Status::notAFile};
    case cliparchive::ArchiveFileError::unreadable:
    case cliparchive::ArchiveFileError::invalid:
        break;
    }
    return {{}, Status::unreadable};
}

std::optional<QString> ClipPersistence::setAside() const {
    return userfile::setAside(m_filePath);
}

void ClipPersistence::deleteFile() const {
    const QByteArray path = QFile::encodeName(m_filePath);
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode))
        ::unlink(path.constData());
}
