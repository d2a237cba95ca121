#include "model/AtomicFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool writeFully(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

QByteArray parentFolder(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    if (slash == 0)
        return QByteArrayLiteral("/");
    return path.left(slash);
}

} // namespace

AtomicFile::AtomicFile(const QString& targetPath)
    : target_(targetPath), targetNative_(QFile::encodeName(targetPath)) {}

AtomicFile::~AtomicFile() {
    if (!committed_)
        discard();
}

bool AtomicFile::makeFolder(const QByteArray& folder) {
    if (folder.isEmpty())
        return false;
    struct stat st {};
    if (::stat(folder.constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const QByteArray parent = parentFolder(folder);
    if (parent != folder && !makeFolder(parent))
        return false;
    if (::mkdir(folder.constData(), 0700) == 0)
        return true;
    // Another process may have made it meanwhile.
    return errno == EEXIST && ::stat(folder.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool AtomicFile::open() {
    if (fd_ >= 0 || failed_ || committed_)
        return fd_ >= 0 && !failed_;
    if (targetNative_.isEmpty() || targetNative_.endsWith('/')) {
        failed_ = true;
        return false;
    }
    makeFolder(parentFolder(targetNative_)); // a failure shows when the temporary file is created

    // A unique name beside the target, so that the rename stays within one file system. mkostemp
    // creates it with mode 0600 whatever the umask allows beyond that.
    QByteArray name = targetNative_ + ".XXXXXX.tmp";
    fd_ = ::mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd_ < 0) {
        failed_ = true;
        return false;
    }
    tempNative_ = name;
    ::fchmod(fd_, 0600);
    buffer_ = std::make_unique<char[]>(bufferSize());
    fill_ = 0;
    return true;
}

bool AtomicFile::flushBuffer() {
    if (failed_ || fd_ < 0)
        return false;
    if (fill_ > 0 && !writeFully(fd_, buffer_.get(), fill_)) {
        failed_ = true;
        return false;
    }
    fill_ = 0;
    return true;
}

bool AtomicFile::write(const char* data, std::size_t size) {
    if (failed_ || fd_ < 0) {
        failed_ = true;
        return false;
    }
    if (size <= bufferSize() - fill_) {
        std::memcpy(buffer_.get() + fill_, data, size);
        fill_ += size;
        return true;
    }
    if (!flushBuffer())
        return false;
    if (size >= bufferSize()) {
        if (!writeFully(fd_, data, size)) {
            failed_ = true;
            return false;
        }
        return true;
    }
    std::memcpy(buffer_.get(), data, size);
    fill_ = size;
    return true;
}

char* AtomicFile::writableSpace(std::size_t minimum, std::size_t* available) {
    if (failed_ || fd_ < 0 || minimum > bufferSize()) {
        failed_ = true;
        return nullptr;
    }
    if (bufferSize() - fill_ < minimum && !flushBuffer())
        return nullptr;
    *available = bufferSize() - fill_;
    return buffer_.get() + fill_;
}

bool AtomicFile::commit() {
    if (committed_ || failed_ || fd_ < 0) {
        failed_ = true;
        return false;
    }
    if (!flushBuffer() || ::fsync(fd_) != 0) {
        failed_ = true;
        discard();
        return false;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 || ::rename(tempNative_.constData(), targetNative_.constData()) != 0) {
        failed_ = true;
        discard();
        return false;
    }
    committed_ = true;
    buffer_.reset();
    // The rename is durable only once the folder's entry is on disk.
    const int dir = ::open(parentFolder(targetNative_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    const bool synced = ::fsync(dir) == 0;
    ::close(dir);
    return synced;
}

void AtomicFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!tempNative_.isEmpty()) {
        ::unlink(tempNative_.constData());
        tempNative_.clear();
    }
    buffer_.reset();
}

bool AtomicFile::writeAll(const QString& path, QByteArrayView data) {
    AtomicFile file(path);
    return file.open() && file.write(data) && file.commit();
}
