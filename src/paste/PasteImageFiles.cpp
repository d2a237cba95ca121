/*
 * Stores PNG bytes as newly created files in a private folder and hands back a file URL for each.
 * Every successful write() also records its path, oldest first, and that list decides which older
 * files go. removeAll() relies on the folder's contents instead of the list, so it also finds
 * files this object never wrote.
 */
#include "paste/PasteImageFiles.h"

#include "model/Descriptor.h"
#include "model/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only regular files: anything else under one of our names is not ours.
void removeFile(const QString& path) {
    // lstat() looks at the name itself, so a symbolic link is not taken for the regular file it
    // points to and stays.
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode))
        ::unlink(native.constData());
}

} // namespace

PasteImageFiles::PasteImageFiles(QString folder) : m_folder(std::move(folder)) {}

QString PasteImageFiles::standardFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/Vellumo/Pasted Images");
}

std::optional<QUrl> PasteImageFiles::write(const QByteArray& png) {
    // A true result means failure here: without a private folder nothing is written.
    if (makeFolderPrivate(m_folder))
        return std::nullopt;
    // Only a name already in use leads to another try, eight at most; any other error ends the
    // call at once.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // The first eight hex digits of the UUID, in upper case because the pattern in removeAll()
        // accepts no lower-case ones.
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper();
        const QString path = QDir(m_folder).filePath(QStringLiteral("Vellumo Image %1.png").arg(id));
        const QByteArray native = QFile::encodeName(path);
        // Created new, never through a name someone else made or linked.
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return std::nullopt;
        }
        const bool written = descriptor::writeAll(fd, png);
        // close() can still report a failed write, so its result counts too, and an incomplete
        // file is deleted rather than named to a program.
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) {
            ::unlink(native.constData());
            return std::nullopt;
        }
        m_written.append(path);
        // With keptFiles at 3, the fourth write makes the list four long and the first path is
        // removed.
        while (m_written.size() > keptFiles)
            removeFile(m_written.takeFirst());
        return QUrl::fromLocalFile(path);
    }
    return std::nullopt;
}

void PasteImageFiles::removeAll() {
    m_written.clear();
    const QDir folder(m_folder);
    // Must stay in step with the name built in write(); files with other names are left alone.
    static const QRegularExpression ours(QStringLiteral("^Vellumo Image [0-9A-F]{8}\\.png$"));
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (ours.match(name).hasMatch())
            removeFile(folder.filePath(name));
    }
    // rmdir() removes only an empty folder, so one that still holds something else stays.
    folder.rmdir(m_folder);
}
