#include "model/UserFile.h"

#include "model/Descriptor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdio> // renameat2
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace userfile {

Opened openForReading(const QByteArray& path) {
    Opened result;
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            result.status = OpenStatus::missing;
            return result;
        }
        // ELOOP is O_NOFOLLOW meeting a symbolic link. For any other failure, look at what is there:
        // only a regular file may be set aside.
        struct stat st {};
        const bool regular = ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode);
        result.status = regular && error != ELOOP ? OpenStatus::unreadable : OpenStatus::notAFile;
        return result;
    }
    if (::fstat(fd, &result.info) != 0) {
        ::close(fd);
        result.status = OpenStatus::unreadable;
        return result;
    }
    if (!S_ISREG(result.info.st_mode)) {
        ::close(fd);
        result.status = OpenStatus::notAFile;
        return result;
    }
    // Non-blocking reads mean nothing for a regular file, but the descriptor may be handed to code that
    // expects ordinary blocking reads.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    result.fd = fd;
    result.status = OpenStatus::opened;
    return result;
}

std::optional<QByteArray> readAll(const QString& path, qint64 maxBytes, Links links) {
    const QString target = links == Links::followed ? QFileInfo(path).canonicalFilePath() : path;
    if (target.isEmpty())
        return std::nullopt;
    const Opened opened = openForReading(QFile::encodeName(target));
    if (opened.status != OpenStatus::opened)
        return std::nullopt;
    std::optional<QByteArray> bytes;
    if (opened.info.st_size <= maxBytes)
        bytes = descriptor::readAll(opened.fd, maxBytes);
    ::close(opened.fd);
    return bytes;
}

namespace {

// A rename that never replaces an existing file: an older set-aside copy made in the same second must
// survive.
bool renameWithoutReplacing(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing name just the same.
    if (::link(from.constData(), to.constData()) != 0)
        return false;
    ::unlink(from.constData());
    return true;
}

void deleteOlderCopies(const QString& path, std::size_t kept) {
    const QFileInfo info(path);
    const QDir folder = info.dir();
    // Only names this code makes: a file the user named otherwise is not ours to delete.
    const QRegularExpression ours(QStringLiteral("^") + QRegularExpression::escape(info.fileName()) +
                                  QStringLiteral("\\.unreadable-(\\d{8}-\\d{6})(?:-(\\d+))?$"));
    std::vector<std::pair<std::pair<QString, int>, QString>> copies; // (time stamp, suffix), name
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch match = ours.match(name);
        if (match.hasMatch())
            copies.push_back({{match.captured(1), match.captured(2).toInt()}, name});
    }
    std::sort(copies.begin(), copies.end());
    for (std::size_t i = 0; i + kept < copies.size(); ++i) {
        const QByteArray victim = QFile::encodeName(folder.filePath(copies[i].second));
        struct stat st {};
        if (::lstat(victim.constData(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(victim.constData());
    }
}

} // namespace

std::optional<QString> setAside(const QString& path, const QDateTime& now) {
    const QByteArray from = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(from.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const QString base =
        path + QStringLiteral(".unreadable-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString to = attempt == 0 ? base : base + QStringLiteral("-%1").arg(attempt);
        const QByteArray target = QFile::encodeName(to);
        if (renameWithoutReplacing(from, target)) {
            // It holds clipboard history or preferences: the user's alone, whatever it was before.
            ::chmod(target.constData(), 0600);
            deleteOlderCopies(path, keptCopies);
            return to;
        }
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

void removeSetAsideCopies(const QString& path) {
    deleteOlderCopies(path, 0);
}

} // namespace userfile
