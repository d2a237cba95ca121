#pragma once

#include "model/Clip.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

class AtomicFile;

// The JSON coding of clips and of the clip archive (clips.json).
//
// Written by hand rather than with a JSON library because the archive can hold ~900 MB of inline
// Base64 (70 images of 10 MB): the writer streams into the file buffer and encodes image bytes
// straight into it; the reader is a streaming pull parser over a small read buffer that decodes
// "imageData" straight from that buffer into the clip's QByteArray, so neither side ever holds the
// JSON text. The reader still validates the whole JSON grammar (RFC 8259: numbers, escapes with
// surrogate pairs, UTF-8 validity of every string, a nesting-depth limit) and never crashes or
// hangs on bad input.
//
// Reading rules beyond the grammar: "id" must be a canonical 8-4-4-4-12 UUID (any letter
// case); "kind" one of the seven raw values; "capturedAt" a number representable as a double;
// "isPinned" a boolean; optional keys may be null (absent); "imageData" must be strict Base64;
// every "fileURLs" element a non-empty string that QUrl parses in strict mode; text that is not
// valid UTF-8 fails the clip; unknown keys are ignored at any depth; a duplicate key's last value
// wins. The archive is all or nothing: version 2 exactly, both keys present, every clip readable,
// nothing but white space after the top-level object.
//
// Writing rules: compact JSON, upper-case UUID, shortest round-trip number for capturedAt (so the
// double reads back bit for bit), optional keys only when present, URLs fully encoded. Encoding
// fails (nothing usable is produced) when a clip cannot be read back: a capturedAt that is not
// finite, or a URL that is empty or invalid.
namespace cliparchive {

constexpr int archiveVersion = 2;

// Nesting deeper than this fails the read (the reader is iterative, this is a sanity bound).
constexpr int maximumDepth = 512;

// The archive as a streaming write into `file` (which must be open). False if encoding failed or a
// write failed; the caller then does not commit.
bool writeArchive(const QList<Clip>& clips, AtomicFile& file);

// The archive as one byte string (tests and small uses); no value when encoding fails.
std::optional<QByteArray> encodeArchive(const QList<Clip>& clips);

// Why readArchiveFile gave no value.
enum class ArchiveFileError {
    missing,    // no file
    notAFile,   // a FIFO, device, symbolic link or folder under that name (never opened to read)
    unreadable, // a regular file that could not be opened or read to its end
    invalid     // read whole, but not a valid archive of this version
};

// The archive read from a file with a small buffer; no value when it cannot be read or is not a
// valid archive (then `error`, when given, says why).
std::optional<QList<Clip>> readArchiveFile(const QString& path, ArchiveFileError* error = nullptr);

// The archive read from bytes in memory.
std::optional<QList<Clip>> decodeArchive(QByteArrayView bytes);

// The same bytes through the file reader's chunked path, in chunks of `chunkBytes` (at most 256 KiB),
// optionally by a reader thread: lets tests and the fuzzer put chunk boundaries everywhere.
std::optional<QList<Clip>> decodeArchiveInChunks(QByteArrayView bytes, std::size_t chunkBytes, bool threaded);

} // namespace cliparchive

// One clip as a JSON object. Empty when the clip cannot be encoded (see above).
QByteArray encodeClipJson(const Clip& clip);

// One clip from a JSON text holding exactly one clip object (white space around it allowed).
std::optional<Clip> decodeClipJson(QByteArrayView json);
