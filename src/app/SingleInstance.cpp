#include "app/SingleInstance.h"

#include "model/AtomicFile.h"
#include "model/ClipPersistence.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

SingleInstance::SingleInstance(const QString& lockPath) {
    const QByteArray path = QFile::encodeName(lockPath);
    // Normally made (and checked) by the caller already; a missing one is made private.
    const qsizetype slash = path.lastIndexOf('/');
    if (slash > 0)
        AtomicFile::makeFolder(path.left(slash));
    // Not following a link: the lock file is ours, in our private folder.
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    // A data folder that became read-only (a file system remounted after errors, a folder whose
    // permissions were taken away) still has the lock file of earlier runs, and a lock needs no write
    // access: Vellumo runs and says that it cannot save, instead of not starting at all.
    if (fd < 0 && (errno == EROFS || errno == EACCES)) {
        const int writeError = errno;
        fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            errno = writeError; // the reason it could not be made
    }
    if (fd < 0) {
        m_error = QStringLiteral("cannot open the lock file %1: %2")
                      .arg(lockPath, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            m_status = Status::alreadyRunning;
        } else {
            m_error = QStringLiteral("cannot lock %1: %2")
                          .arg(lockPath, QString::fromLocal8Bit(std::strerror(error)));
        }
        return;
    }
    m_fd = fd;
    m_status = Status::first;
}

SingleInstance::~SingleInstance() {
    if (m_fd >= 0)
        ::close(m_fd);
}

QString SingleInstance::defaultLockPath() {
    return ClipPersistence::defaultDirectory() + QStringLiteral("/.lock");
}
