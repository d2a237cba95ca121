#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

// A small tmpfs mounted over a folder for one test, so that a disk can fill up or turn read-only
// for real (root ignores permission bits, and the tests run as root in CI). Mounts go into a mount
// namespace private to this process, made the first time, so nothing outlives the test program. Only
// threads started afterwards see them: make the application after the mount.
class ScratchFileSystem {
  public:
    ScratchFileSystem(const QString& folder, qint64 bytes) : m_folder(QFile::encodeName(folder)) {
        if (const std::optional<QString> problem = privateNamespace()) {
            m_problem = *problem;
            return;
        }
        const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
        if (::mount("vellumo-test", m_folder.constData(), "tmpfs", 0, options.constData()) != 0) {
            m_problem =
                QStringLiteral("cannot mount a tmpfs: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        m_mounted = true;
    }
    ~ScratchFileSystem() {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    ScratchFileSystem(const ScratchFileSystem&) = delete;
    ScratchFileSystem& operator=(const ScratchFileSystem&) = delete;

    // Why it could not be made (for GTEST_SKIP), or nothing.
    const std::optional<QString>& problem() const { return m_problem; }

    bool setReadOnly(bool readOnly) {
        return ::mount(nullptr, m_folder.constData(), nullptr, MS_REMOUNT | (readOnly ? MS_RDONLY : 0),
                       nullptr) == 0;
    }

    // Fills what is left with a file of its own (until the disk is full), or removes it again.
    bool fill() {
        const QByteArray filler = m_folder + "/filler";
        const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        static const QByteArray chunk(4096, 'f');
        while (::write(fd, chunk.constData(), std::size_t(chunk.size())) > 0) {
        }
        const bool full = errno == ENOSPC;
        ::close(fd);
        return full;
    }
    void makeRoom() { ::unlink((m_folder + "/filler").constData()); }

  private:
    static std::optional<QString> privateNamespace() {
        static const std::optional<QString> problem = []() -> std::optional<QString> {
            if (::geteuid() != 0)
                return QStringLiteral("mounting a small file system needs root");
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return QStringLiteral("no private mount namespace here: %1")
                    .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return std::nullopt;
        }();
        return problem;
    }

    QByteArray m_folder;
    bool m_mounted = false;
    std::optional<QString> m_problem;
};
