#include "model/ClipJson.h"

#include "model/AtomicFile.h"
#include "model/ClipJsonReader.h"
#include "model/ClipJsonWriter.h"
#include "model/JsonTokenizer.h"
#include "model/UserFile.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Where the clip JSON's layers meet their callers: the writer (ClipJsonWriter) into a file or a byte
// string, the reader (ClipJsonReader over JsonTokenizer) from bytes in memory or from a file read in
// chunks (ChunkReader).

namespace {

// Files from this size on are read by a second thread.
constexpr off_t kThreadedReadSize = off_t(4) << 20;

} // namespace

namespace cliparchive {

bool writeArchive(const QList<Clip>& clips, AtomicFile& file) {
    clipjson::FileSink sink(file);
    clipjson::ClipJsonWriter writer(sink);
    return writer.archive(clips) && !file.failed();
}

std::optional<QByteArray> encodeArchive(const QList<Clip>& clips) {
    clipjson::ByteArraySink sink;
    clipjson::ClipJsonWriter writer(sink);
    if (!writer.archive(clips))
        return std::nullopt;
    return sink.take();
}

std::optional<QList<Clip>> readArchiveFile(const QString& path, ArchiveFileError* error) {
    const userfile::Opened opened = userfile::openForReading(QFile::encodeName(path));
    if (opened.status != userfile::OpenStatus::opened) {
        if (error) {
            *error = opened.status == userfile::OpenStatus::missing    ? ArchiveFileError::missing
                     : opened.status == userfile::OpenStatus::notAFile ? ArchiveFileError::notAFile
                                                                       : ArchiveFileError::unreadable;
        }
        return std::nullopt;
    }
    const int fd = opened.fd;
    const struct stat& st = opened.info;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::optional<QList<Clip>> clips;
    bool readError = false;
    {
        auto readFile = [fd](char* into, std::size_t size) { return ::read(fd, into, size); };
        // Chunks no bigger than the file (plus one byte, to see its end in the same read).
        const std::size_t chunkBytes = static_cast<std::size_t>(
            std::min<off_t>(st.st_size + 1, static_cast<off_t>(clipjson::ChunkReader::kChunkSize)));
        clipjson::JsonInput input(readFile, static_cast<uint64_t>(st.st_size), chunkBytes,
                                  st.st_size >= kThreadedReadSize);
        clips = clipjson::readArchive(input);
        readError = input.failed();
    } // the reader thread is joined here, before the file is closed
    ::close(fd);
    if (error && (readError || !clips))
        *error = readError ? ArchiveFileError::unreadable : ArchiveFileError::invalid;
    if (readError)
        return std::nullopt;
    return clips;
}

std::optional<QList<Clip>> decodeArchive(QByteArrayView bytes) {
    clipjson::JsonInput input(bytes);
    return clipjson::readArchive(input);
}

std::optional<QList<Clip>> decodeArchiveInChunks(QByteArrayView bytes, std::size_t chunkBytes,
                                                 bool threaded) {
    qsizetype at = 0;
    auto readBytes = [&](char* into, std::size_t size) -> ssize_t {
        const auto n = std::min<qsizetype>(static_cast<qsizetype>(size), bytes.size() - at);
        if (n > 0)
            std::memcpy(into, bytes.data() + at, static_cast<std::size_t>(n));
        at += n;
        return n;
    };
    clipjson::JsonInput input(readBytes, static_cast<uint64_t>(bytes.size()), chunkBytes, threaded);
    return clipjson::readArchive(input);
}

} // namespace cliparchive

QByteArray encodeClipJson(const Clip& clip) {
    if (!clipjson::encodable(clip))
        return {};
    clipjson::ByteArraySink sink;
    clipjson::ClipJsonWriter writer(sink);
    if (!writer.clip(clip))
        return {};
    return sink.take();
}

std::optional<Clip> decodeClipJson(QByteArrayView json) {
    clipjson::JsonInput input(json);
    return clipjson::readSingleClip(input);
}
