#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

// A durable, atomic replacement of one file: the new contents go to a temporary file beside the
// target (".<name>.vellumo-save-XXXXXX", mode 0600), and commit() flushes them to disk, renames the temporary
// file over the target and flushes the folder, so that a crash or power loss at any moment leaves either the
// old file or the new one, never a mix. Destroyed without a successful commit(), it removes the temporary
// file and leaves the target untouched. Missing folders are created with mode 0700 (the files hold clipboard
// history). Writes are buffered; errors are remembered and make commit() fail.
//
// Not copyable; one instance is used by one thread at a time (instances are independent, so saves
// may run on any thread).
class AtomicFile {
  public:
    explicit AtomicFile(const QString& targetPath);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the folder (with missing parents) and the temporary file. False on failure.
    bool open();

    bool write(const char* data, std::size_t size);
    bool write(QByteArrayView data) { return write(data.data(), static_cast<std::size_t>(data.size())); }

    // Direct access to the write buffer, for producers that format straight into it (the Base64 of
    // an image): returns room for at least `minimum` bytes (minimum <= bufferSize()), or nullptr after
    // an error. Call advance() with how many bytes were written there.
    char* writableSpace(std::size_t minimum, std::size_t* available);
    void advance(std::size_t written) { m_fill += written; }
    static constexpr std::size_t bufferSize() { return std::size_t(64) << 10; }

    // Flush, fsync, rename into place, fsync the folder. True only if every step succeeded (when only
    // the folder's fsync fails the new file is already in place).
    bool commit();

    bool failed() const { return m_failed; }
    // The system's error number of the step that failed first (ENOSPC, EROFS, EACCES…); 0 when
    // nothing did, or when a caller's own write was refused (see failed()).
    int error() const { return m_error; }
    QString targetPath() const { return m_target; }

    // The whole of `data` as the new contents of `path`, atomically and durably; false on failure
    // (the old file, if any, is then unchanged).
    static bool writeAll(const QString& path, QByteArrayView data);

    // Deletes the temporary files that saves to `targetPath` left behind when they were killed (each as
    // big as the file it was replacing). Only the caller knows that no save is running meanwhile.
    static void removeLeftovers(const QString& targetPath);

    // Creates `folder` and any missing parents, each new one with mode 0700. True if it exists after.
    static bool makeFolder(const QByteArray& folder);

  private:
    bool flushBuffer();
    bool writeToFile(const char* data, std::size_t size);
    void fail(int error);
    void discard();

    QString m_target;
    QByteArray m_targetNative;
    QByteArray m_tempNative;
    int m_fd = -1;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_fill = 0;
    std::int64_t m_written = 0;       // bytes handed to the kernel
    std::int64_t m_writebackFrom = 0; // where the bytes whose writeback has not been started begin
    bool m_failed = false;
    int m_error = 0;
    bool m_committed = false;
};
