#pragma once

#include "model/SrgbColor.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// How one read of the clipboard ended.
enum class ReadStatus {
    ok,       // the bytes are there
    absent,   // not offered, refused by the owner, no owner, or unreadable
    tooLarge, // more than the caller's limit: abandoned as soon as the transfer passed it
    timedOut, // the session's deadline passed first (an owner that answers slowly or never)
};

struct DataRead {
    ReadStatus status = ReadStatus::absent;
    QByteArray bytes; // only with ReadStatus::ok

    bool ok() const { return status == ReadStatus::ok; }
};

// The bitmap of the contents and the type it was read as, which decides its decoder.
struct ImageRead {
    DataRead read;
    QString type; // image/png or image/tiff; empty when neither is offered
};

struct StringRead {
    ReadStatus status = ReadStatus::absent;
    QString text; // only with ReadStatus::ok; may be empty

    bool ok() const { return status == ReadStatus::ok; }
};

// One synchronous look at the clipboard's current contents, for the capture of one change. Reading
// another program's clipboard means asking that program, which may answer slowly or never, so a
// session is meant to run on a worker thread: it has one deadline for everything read through it, and
// once that has passed every further read ends at once with timedOut (or no value). A session is used
// from one thread at a time; it may be created on another.
//
// Backends provide the raw reads, types() and data(); the representations (files, colour, text) are
// decoded here, once for every backend and the fake.
class PasteboardReading {
  public:
    virtual ~PasteboardReading() = default;
    PasteboardReading(const PasteboardReading&) = delete;
    PasteboardReading& operator=(const PasteboardReading&) = delete;

    // The types (MIME types and raw target names, exactly as offered) of the current contents. No value
    // when there is no list: no owner, an owner that refuses to list them, or the deadline passed. The
    // first answer is kept for the rest of the session.
    virtual std::optional<QStringList> types() = 0;

    // The bytes of one type, or why there are none. The transfer is abandoned as soon as it passes
    // maxBytes; a value of exactly maxBytes bytes is read.
    virtual DataRead data(const QString& type, qint64 maxBytes) = 0;

    // Whether every read of this session so far came from the owner whose types() were looked at:
    // false once anyone has taken the clipboard since, that owner included (a new copy of the same
    // program), so that data read may belong to a copy whose types were never checked for markers.
    // Asked after the data has been read. Backends that cannot tell say true.
    virtual bool stillCurrent() { return true; }

    // The file URLs on the clipboard: those of text/uri-list, or of x-special/gnome-copied-files when
    // only that is offered. Only file URLs with an absolute path count; comments, blank lines, other
    // schemes and malformed lines are skipped, and a NUL byte ends the list. No value when no file URL
    // remains, or when the list names more than clipboardformat::maximumFileURLs files.
    std::optional<QList<QUrl>> fileURLs();

    // image/png, else image/tiff: the first of them that is offered and answered.
    ImageRead image(qint64 maxBytes);

    // The colour of application/x-color; no value when it is absent or not exactly eight bytes.
    std::optional<SrgbColor> color();

    // The plain text: the first offered of UTF8_STRING, text/plain;charset=utf-8 and text/plain that
    // is valid UTF-8, else STRING (Latin-1). UTF8_STRING comes first because GTK serves both
    // text/plain targets with CRLF line ends, by convention, and UTF8_STRING as it was typed. Text that is
    // not valid UTF-8 is treated as absent, never decoded with replacement characters: what would be captured
    // and later pasted back would not be what was copied. tooLarge when the bytes pass maxBytes (they are
    // UTF-8, so this bounds the UTF-8 length of the text; STRING's Latin-1 can grow when converted, so
    // callers check the text again).
    StringRead string(qint64 maxBytes);

    // The most bytes read for a list of files: far more than any real selection of files needs.
    static constexpr qint64 maximumFileListBytes = 16'000'000;

  protected:
    PasteboardReading() = default;

    // Whether the contents offer a type. Without a list of types, every type may be there: the read
    // itself decides (some old programs answer conversions but not the list). Every conversion asked
    // for is a round trip to the owner, so types that are not listed are never asked for.
    bool mayOffer(const QString& type);

  private:
    std::optional<std::optional<QSet<QString>>> m_offered;
};
