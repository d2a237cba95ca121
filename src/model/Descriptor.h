#pragma once

#include <QByteArray>

#include <cstddef>
#include <optional>

// Whole reads and writes on a file descriptor: the loops around read(2) and write(2) that a signal or a
// short transfer would otherwise cut short, written once.
namespace descriptor {

// Writes `size` bytes from `data`, again after a signal interrupts and on from where a short write
// stopped. Returns how many were written: all of them, or fewer when write() failed, errno then saying
// why (EAGAIN: a non-blocking descriptor is full for now; EPIPE: the reader left). Async-signal-safe.
std::size_t writeAll(int fd, const char* data, std::size_t size);

inline bool writeAll(int fd, const QByteArray& bytes) {
    return writeAll(fd, bytes.constData(), std::size_t(bytes.size())) == std::size_t(bytes.size());
}

// Reads to the end: all the bytes, or nothing on a read error or once more than `maxBytes` arrive (a
// file that large is not one we wrote, and is never loaded whole). The descriptor stays open.
std::optional<QByteArray> readAll(int fd, qint64 maxBytes);

} // namespace descriptor
