/*
 * Formats clips as compact JSON directly into a sink, which is either a growing byte array or the
 * archive's file. archive() first runs encodable() over all clips, then calls clip() for each,
 * which strings together the private helpers for text, numbers, ids and Base64. Each helper
 * returns false on a failed write, and the && chains stop there. Output already in the sink stays
 * there, so the caller has to discard it.
 */
#include "model/ClipJsonWriter.h"

#include "model/Base64.h"

#include <charconv>
#include <cmath>

namespace clipjson {

// Mirrors the reader's rules. Because the reader gives up a whole archive over one bad clip, a
// single NaN time or empty URL written out would make all the other clips unreadable too.
bool encodable(const Clip& clip) {
    if (!std::isfinite(clip.capturedAt.secondsSinceReferenceDate))
        return false;
    if (clip.fileURLs) {
        for (const QUrl& url : *clip.fileURLs) {
            if (!url.isValid() || url.isEmpty())
                return false;
        }
    }
    return true;
}

// A JSON string from UTF-8 bytes: quotes, backslashes and control characters escaped, runs of
// anything else copied whole.
template <typename Sink> bool ClipJsonWriter<Sink>::string(const char* s, std::size_t n) {
    if (!raw("\""))
        return false;
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned, so that UTF-8 bytes from 0x80 up compare above 0x20 and are copied; as
        // negative chars they would be taken for control characters.
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        // Flushes the plain bytes before the escape. For a"b the quote at index 1 first writes a,
        // then the escape; runStart becomes 2 and the b goes out after the loop.
        if (i > runStart && !m_sink.write(s + runStart, i - runStart))
            return false;
        char esc[7] = {'\\', 0, 0, 0, 0, 0, 0};
        std::size_t len = 2;
        switch (c) {
        case '"':
            esc[1] = '"';
            break;
        case '\\':
            esc[1] = '\\';
            break;
        case '\n':
            esc[1] = 'n';
            break;
        case '\r':
            esc[1] = 'r';
            break;
        case '\t':
            esc[1] = 't';
            break;
        case '\b':
            esc[1] = 'b';
            break;
        case '\f':
            esc[1] = 'f';
            break;
        default: {
            static constexpr char hex[] = "0123456789ABCDEF";
            esc[1] = 'u';
            esc[2] = '0';
            esc[3] = '0';
            esc[4] = hex[c >> 4];
            esc[5] = hex[c & 15];
            len = 6;
        }
        }
        if (!m_sink.write(esc, len))
            return false;
        runStart = i + 1;
    }
    if (n > runStart && !m_sink.write(s + runStart, n - runStart))
        return false;
    return raw("\"");
}

template <typename Sink> bool ClipJsonWriter<Sink>::string(const QString& s) {
    const QByteArray utf8 = s.toUtf8();
    return string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

// The bytes as a Base64 string, encoded straight into the sink's buffer.
template <typename Sink> bool ClipJsonWriter<Sink>::base64String(const QByteArray& bytes) {
    if (!raw("\""))
        return false;
    const char* in = bytes.constData();
    std::size_t remaining = static_cast<std::size_t>(bytes.size());
    while (remaining > 0) {
        // Asks for at most 16 KiB at a time, so a large image needs no single buffer of its full
        // encoded size.
        const std::size_t want = std::min<std::size_t>(base64::encodedLength(remaining), 16 * 1024);
        std::size_t avail = 0;
        char* dst = m_sink.writableSpace(want, &avail);
        if (!dst)
            return false;
        // Whole groups of three unless this is the end (then padding follows).
        const std::size_t take = std::min(remaining, avail / 4 * 3);
        // Every 4 characters of space take 3 bytes: 16384 available characters hold 12288 bytes.
        // Rounding down to whole groups keeps padding out of the middle, where the strict reader
        // would reject it.
        m_sink.advance(base64::encode(in, take, dst));
        in += take;
        remaining -= take;
    }
    return raw("\"");
}

template <typename Sink> bool ClipJsonWriter<Sink>::number(double value) {
    char buf[64];
    // Shortest text that reads back as the same double.
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    // The caller must have ruled out infinities and NaN, since to_chars would spell them as words
    // that are not JSON. The text has no terminating zero; its length comes from result.ptr.
    if (result.ec != std::errc())
        return false;
    return m_sink.write(buf, static_cast<std::size_t>(result.ptr - buf));
}

template <typename Sink> bool ClipJsonWriter<Sink>::uuid(const QUuid& id) {
    const QByteArray rfc = id.toRfc4122();
    static constexpr char hex[] = "0123456789ABCDEF";
    // Exactly 36 characters of id and two quotes.
    char text[38];
    std::size_t o = 0;
    text[o++] = '"';
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 land at indexes 8, 13, 18 and 23 of the id, where
        // canonicalUuid in the reader looks for them.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text[o++] = '-';
        const auto b = static_cast<unsigned char>(rfc[i]);
        text[o++] = hex[b >> 4];
        text[o++] = hex[b & 15];
    }
    text[o++] = '"';
    return m_sink.write(text, o);
}

template <typename Sink> bool ClipJsonWriter<Sink>::clip(const Clip& c) {
    // The kind goes out unescaped, which works because its raw values are plain letters. The five
    // keys written here are the ones the reader requires.
    bool ok = raw("{\"id\":") && uuid(c.id) && raw(",\"content\":") && string(c.content) &&
              raw(",\"kind\":\"") && raw(clipkind::rawValueLatin1(c.kind)) && raw("\",\"capturedAt\":") &&
              number(c.capturedAt.secondsSinceReferenceDate) &&
              raw(c.isPinned ? ",\"isPinned\":true" : ",\"isPinned\":false");
    // An absent optional writes no key at all, while a present but empty one is written, so both
    // come back as they were.
    if (ok && c.imageData)
        ok = raw(",\"imageData\":") && base64String(*c.imageData);
    if (ok && c.fileURLs) {
        ok = raw(",\"fileURLs\":[");
        bool first = true;
        for (const QUrl& url : *c.fileURLs) {
            if (!ok)
                break;
            // Full encoding writes a space as %20, for example, as the reader's strict URL parsing
            // needs.
            const QByteArray text = url.toString(QUrl::FullyEncoded).toUtf8();
            ok = (first || raw(",")) && string(text.constData(), static_cast<std::size_t>(text.size()));
            first = false;
        }
        ok = ok && raw("]");
    }
    if (ok && c.sourceBundleIdentifier)
        ok = raw(",\"sourceBundleIdentifier\":") && string(*c.sourceBundleIdentifier);
    if (ok && c.sourceApplicationName)
        ok = raw(",\"sourceApplicationName\":") && string(*c.sourceApplicationName);
    return ok && raw("}");
}

template <typename Sink> bool ClipJsonWriter<Sink>::archive(const QList<Clip>& clips) {
    // Check everything first, so that a clip that cannot be encoded stops the save before any byte
    // is written.
    for (const Clip& c : clips) {
        if (!encodable(c))
            return false;
    }
    // The number must equal cliparchive::archiveVersion, or the reader refuses what is saved here.
    if (!raw("{\"version\":2,\"clips\":["))
        return false;
    for (qsizetype i = 0; i < clips.size(); ++i) {
        if ((i > 0 && !raw(",")) || !clip(clips[i]))
            return false;
    }
    return raw("]}");
}

// The template bodies live only in this source file, so a new sink type needs its own
// instantiation here.
template class ClipJsonWriter<ByteArraySink>;
template class ClipJsonWriter<FileSink>;

} // namespace clipjson
