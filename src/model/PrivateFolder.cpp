/*
 * Turns each failed system call or check into a message that names the path, stopping at the
 * first; the mode is changed only once ownership is settled.
 */
#include "model/PrivateFolder.h"

#include "model/AtomicFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

std::optional<QString> makeFolderPrivate(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    // The result is not looked at here: if the folder is still missing, the open below fails and
    // reports why.
    AtomicFile::makeFolder(native);
    // The checks and the change go through one descriptor, so they are about the same folder.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("%1 is not a folder that can be used: %2").arg(path, systemError(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, since close() may overwrite errno.
        const int error = errno;
        ::close(fd);
        return QStringLiteral("cannot examine %1: %2").arg(path, systemError(error));
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        return QStringLiteral("%1 belongs to another user (uid %2), who could read or replace what is kept "
                              "there; remove it or make it yours")
            .arg(path)
            .arg(st.st_uid);
    }
    std::optional<QString> problem;
    // Order matters: fchmod runs only if group or others have some access, and its failure counts
    // only if they can write. With fchmod failing, 0755 passes (055, then 0) but 0775 is reported
    // (075, then 020).
    if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0 && (st.st_mode & 022) != 0) {
        problem =
            QStringLiteral("other users can write to %1 and its permissions cannot be changed to 0700: %2")
                .arg(path, systemError(errno));
    }
    ::close(fd);
    return problem;
}
