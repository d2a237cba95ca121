#pragma once

// The two stacks that the crash test's writer saves in turn (tests/model/archive_writer_child.cpp)
// and that the test expects to find after each kill: deterministic, so both processes build the
// same clips.

#include "model/Clip.h"

#include <QByteArray>
#include <QList>
#include <QUuid>

#include <cstdint>
#include <cstring>

namespace crashtest {

inline QByteArray patternBytes(std::size_t size, uint64_t seed) {
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 7;
    for (std::size_t i = 0; i < size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(bytes.data() + i, &x, std::min<std::size_t>(8, size - i));
    }
    return bytes;
}

// Stack 0 or 1: a few MB each (images of 1.5 MB plus texts), with different ids and contents.
inline QList<Clip> stack(int which) {
    QList<Clip> clips;
    const int images = which == 0 ? 3 : 4;
    for (int i = 0; i < images + 5; ++i) {
        Clip c;
        c.id = QUuid(static_cast<uint>(which * 1000 + i), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10);
        c.capturedAt = Timestamp{700'000'000.25 + which * 100 + i};
        c.isPinned = i % 3 == 0;
        if (i < images) {
            c.kind = ClipKind::image;
            c.content = QStringLiteral("Image 800×600");
            c.imageData =
                patternBytes(1'500'000 + static_cast<std::size_t>(i), static_cast<uint64_t>(which * 10 + i));
        } else {
            c.kind = ClipKind::text;
            c.content = QStringLiteral("stack %1 text %2 é✓ ").arg(which).arg(i).repeated(200 * (i + 1));
            c.sourceApplicationName = QStringLiteral("Editor");
        }
        clips.append(std::move(c));
    }
    return clips;
}

} // namespace crashtest
