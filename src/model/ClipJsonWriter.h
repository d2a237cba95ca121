#pragma once

#include "model/AtomicFile.h"
#include "model/Clip.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace clipjson {

// The writing half of the clip JSON: formats straight into a sink's buffer, so that saving a big
// archive never holds its text (the image Base64 is encoded in place into the file's buffer).

// A growing QByteArray to write into (single clips, and archives kept in memory).
class ByteArraySink {
  public:
    bool write(const char* data, std::size_t size) {
        std::size_t avail = 0;
        char* dst = writableSpace(size, &avail);
        std::memcpy(dst, data, size);
        m_size += size;
        return true;
    }
    char* writableSpace(std::size_t minimum, std::size_t* available) {
        const auto cap = static_cast<std::size_t>(m_bytes.size());
        if (cap - m_size < minimum)
            m_bytes.resize(static_cast<qsizetype>(std::max(cap * 2, m_size + minimum) + 256));
        *available = static_cast<std::size_t>(m_bytes.size()) - m_size;
        return m_bytes.data() + m_size;
    }
    void advance(std::size_t n) { m_size += n; }
    QByteArray take() {
        m_bytes.resize(static_cast<qsizetype>(m_size));
        return std::move(m_bytes);
    }

  private:
    QByteArray m_bytes;
    std::size_t m_size = 0;
};

// The archive's AtomicFile (which must be open) to write into.
class FileSink {
  public:
    explicit FileSink(AtomicFile& file) : m_file(file) {}
    bool write(const char* data, std::size_t size) { return m_file.write(data, size); }
    char* writableSpace(std::size_t minimum, std::size_t* available) {
        return m_file.writableSpace(minimum, available);
    }
    void advance(std::size_t n) { m_file.advance(n); }

  private:
    AtomicFile& m_file;
};

// Whether the clip reads back once written: the reader rejects non-finite numbers (JSON has none)
// and URLs that do not parse.
bool encodable(const Clip& clip);

// Compact JSON for one clip or the whole archive into `Sink` (ByteArraySink or FileSink). Every
// call returns false as soon as a write fails; what was written by then is not usable.
template <typename Sink> class ClipJsonWriter {
  public:
    explicit ClipJsonWriter(Sink& sink) : m_sink(sink) {}

    // One clip object; the caller has checked encodable().
    bool clip(const Clip& c);
    // The archive object; false, before anything is written, if a clip is not encodable.
    bool archive(const QList<Clip>& clips);

  private:
    bool raw(std::string_view s) { return m_sink.write(s.data(), s.size()); }
    bool string(const char* s, std::size_t n);
    bool string(const QString& s);
    bool base64String(const QByteArray& bytes);
    bool number(double value);
    bool uuid(const QUuid& id);

    Sink& m_sink;
};

extern template class ClipJsonWriter<ByteArraySink>;
extern template class ClipJsonWriter<FileSink>;

} // namespace clipjson
