/*
 * Repeats read and write until the transfer ends, retrying a call that a signal interrupted. A
 * failed write still returns the count so far, while a failed read discards what it had gathered.
 */
#include "model/Descriptor.h"

#include <cerrno>
#include <unistd.h>

namespace descriptor {

std::size_t writeAll(int fd, const char* data, std::size_t size) {
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) // 0 for a non-empty write is no progress either: never spin on it
            break;
        written += std::size_t(n);
    }
    return written;
}

std::optional<QByteArray> readAll(int fd, qint64 maxBytes) {
    QByteArray bytes;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return bytes;
        // Checked before appending, so the result cannot outgrow maxBytes; input of exactly
        // maxBytes is accepted.
        if (bytes.size() + n > maxBytes)
            return std::nullopt;
        bytes.append(chunk, n);
    }
}

} // namespace descriptor
