#include "model/AtomicFile.h"

#include "model/Descriptor.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray parentFolder(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    if (slash == 0)
        return QByteArrayLiteral("/");
    return path.left(slash);
}

// ".clips.json.vellumo-save-" beside "clips.json": hidden, and unmistakably ours.
QByteArray temporaryPrefix(const QByteArray& target) {
    const qsizetype slash = target.lastIndexOf('/');
    return target.left(slash + 1) + '.' + target.mid(slash + 1) + ".vellumo-save-";
}

} // namespace

AtomicFile::AtomicFile(const QString& targetPath)
    : m_target(targetPath), m_targetNative(QFile::encodeName(targetPath)) {}

AtomicFile::~AtomicFile() {
    if (!m_committed)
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
    if (m_fd >= 0 || m_failed || m_committed)
        return m_fd >= 0 && !m_failed;
    if (m_targetNative.isEmpty() || m_targetNative.endsWith('/')) {
        fail(EINVAL);
        return false;
    }
    makeFolder(parentFolder(m_targetNative)); // a failure shows when the temporary file is created

    // A unique name beside the target, so that the rename stays within one file system, and one that
    // no person would choose, so that removeLeftovers() can never take a file of the user's. mkostemp
    // creates it with mode 0600 whatever the umask allows beyond that.
    QByteArray name = temporaryPrefix(m_targetNative) + "XXXXXX";
    m_fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (m_fd < 0) {
        fail(errno);
        return false;
    }
    m_tempNative = name;
    ::fchmod(m_fd, 0600);
    m_buffer = std::make_unique<char[]>(bufferSize());
    m_fill = 0;
    return true;
}

// Starts the disk's writeback of every 8 MiB as it is written instead of leaving all of it to
// commit's fsync: the disk then works while the writer encodes the rest, and the fsync waits only for
// the tail. It also keeps a big archive from sitting in memory as dirty pages until the end.
bool AtomicFile::writeToFile(const char* data, std::size_t size) {
    if (descriptor::writeAll(m_fd, data, size) != size)
        return false;
    m_written += static_cast<std::int64_t>(size);
    constexpr std::int64_t step = std::int64_t(8) << 20;
    if (m_written - m_writebackFrom >= step) {
        ::sync_file_range(m_fd, m_writebackFrom, m_written - m_writebackFrom, SYNC_FILE_RANGE_WRITE);
        m_writebackFrom = m_written;
    }
    return true;
}

bool AtomicFile::flushBuffer() {
    if (m_failed || m_fd < 0)
        return false;
    if (m_fill > 0 && !writeToFile(m_buffer.get(), m_fill)) {
        fail(errno);
        return false;
    }
    m_fill = 0;
    return true;
}

bool AtomicFile::write(const char* data, std::size_t size) {
    if (m_failed || m_fd < 0) {
        m_failed = true;
        return false;
    }
    if (size <= bufferSize() - m_fill) {
        std::memcpy(m_buffer.get() + m_fill, data, size);
        m_fill += size;
        return true;
    }
    if (!flushBuffer())
        return false;
    if (size >= bufferSize()) {
        if (!writeToFile(data, size)) {
            fail(errno);
            return false;
        }
        return true;
    }
    std::memcpy(m_buffer.get(), data, size);
    m_fill = size;
    return true;
}

char* AtomicFile::writableSpace(std::size_t minimum, std::size_t* available) {
    if (m_failed || m_fd < 0 || minimum > bufferSize()) {
        m_failed = true;
        return nullptr;
    }
    if (bufferSize() - m_fill < minimum && !flushBuffer())
        return nullptr;
    *available = bufferSize() - m_fill;
    return m_buffer.get() + m_fill;
}

bool AtomicFile::commit() {
    if (m_committed || m_failed || m_fd < 0) {
        m_failed = true;
        return false;
    }
    if (!flushBuffer() || ::fsync(m_fd) != 0) {
        fail(errno);
        discard();
        return false;
    }
    const int fd = m_fd;
    m_fd = -1;
    // close() reports what a file system that writes back late (NFS) could not store.
    if (::close(fd) != 0 || ::rename(m_tempNative.constData(), m_targetNative.constData()) != 0) {
        fail(errno);
        discard();
        return false;
    }
    m_committed = true;
    m_buffer.reset();
    // The rename is durable only once the folder's entry is on disk.
    const int dir = ::open(parentFolder(m_targetNative).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    const bool synced = ::fsync(dir) == 0;
    ::close(dir);
    return synced;
}

void AtomicFile::fail(int error) {
    // The first error is the cause; later ones follow from it.
    if (!m_failed)
        m_error = error;
    m_failed = true;
}

void AtomicFile::discard() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempNative.isEmpty()) {
        ::unlink(m_tempNative.constData());
        m_tempNative.clear();
    }
    m_buffer.reset();
}

bool AtomicFile::writeAll(const QString& path, QByteArrayView data) {
    AtomicFile file(path);
    return file.open() && file.write(data) && file.commit();
}

void AtomicFile::removeLeftovers(const QString& targetPath) {
    const QByteArray prefix = temporaryPrefix(QFile::encodeName(targetPath));
    const QByteArray folder = parentFolder(prefix);
    const QByteArray namePrefix = prefix.mid(prefix.lastIndexOf('/') + 1);
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        // Exactly the prefix and mkostemp's six characters.
        if (name.size() != namePrefix.size() + 6 || !name.startsWith(namePrefix))
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}
