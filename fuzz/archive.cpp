// The archive reader on any bytes: never crashes or hangs. The first byte picks a chunk size for
// the file reader's chunked path (so chunk boundaries fall everywhere) and whether a reader thread
// is used; the chunked and in-memory readers must agree, and an accepted archive must write and read
// back as the same clips.
#include "model/ClipJson.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::size_t chunk = (data[0] & 0x3F) + 1;
    const bool threaded = (data[0] & 0x40) != 0;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));

    const std::optional<QList<Clip>> inMemory = cliparchive::decodeArchive(bytes);
    const std::optional<QList<Clip>> chunked = cliparchive::decodeArchiveInChunks(bytes, chunk, threaded);
    if (inMemory != chunked)
        std::abort();
    if (!inMemory)
        return 0;
    const std::optional<QByteArray> written = cliparchive::encodeArchive(*inMemory);
    if (!written || cliparchive::decodeArchive(*written) != inMemory)
        std::abort();
    return 0;
}
