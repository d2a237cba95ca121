#pragma once

#include "model/ChunkReader.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace clipjson {

// A pull tokenizer for JSON (RFC 8259) over bytes in memory or a chunked stream: the clip reader asks
// for the value it expects next, and every string is unescaped and UTF-8 checked on the way. The
// functions the parse runs per byte or per token are defined here, inline, so that the clip reader's
// loops compile to the same code as if the tokenizer were written into them.

// The input window [p, end): over bytes in memory, or over the current chunk of a stream.
class JsonInput {
  public:
    // Bytes in memory: the window is all of them.
    explicit JsonInput(QByteArrayView bytes) : p(bytes.data()), end(bytes.data() + bytes.size()) {}

    // A stream of (as far as is known) `size` bytes, read in chunks.
    JsonInput(ChunkReader::Source source, uint64_t size, std::size_t chunkBytes, bool threaded);
    ~JsonInput();

    JsonInput(const JsonInput&) = delete;
    JsonInput& operator=(const JsonInput&) = delete;

    const char* p = nullptr;
    const char* end = nullptr;

    // A read error in the stream (the bytes seen so far are then not the whole input).
    bool failed() const;
    std::size_t available() const { return static_cast<std::size_t>(end - p); }
    // Bytes left: in the window and (as far as the size at open says) still in the stream.
    uint64_t remainingEstimate() const {
        return available() + (m_streamSize > m_delivered ? m_streamSize - m_delivered : 0);
    }

    // Makes at least `n` bytes available (n <= ChunkReader::kHeadroom) unless the input ends first;
    // the bytes from p on are kept.
    bool ensure(std::size_t n) { return available() >= n || ensureSlow(n); }

    // Drops the window and moves to the next chunk; false at the end of the input.
    bool refill();

    // At least one byte available (reading more if needed).
    bool more() { return p != end || refill(); }

  private:
    bool ensureSlow(std::size_t n);
    void take(ChunkReader::Chunk* next);

    std::unique_ptr<ChunkReader> m_reader;
    ChunkReader::Chunk* m_current = nullptr;
    uint64_t m_streamSize = 0;
    uint64_t m_delivered = 0;
    bool m_eof = true;
};

inline bool isJsonSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

inline int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Length of the valid UTF-8 sequence at s (lead byte >= 0x80), or 0 if it is not valid (overlong
// forms, surrogates, code points above U+10FFFF and truncated sequences are invalid).
inline std::size_t utf8SequenceLength(const unsigned char* s, std::size_t avail) {
    const unsigned char c = s[0];
    if (c >= 0xC2 && c <= 0xDF)
        return avail >= 2 && (s[1] & 0xC0) == 0x80 ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (avail < 3 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80)
            return 0;
        if (c == 0xE0 && s[1] < 0xA0)
            return 0; // overlong
        if (c == 0xED && s[1] >= 0xA0)
            return 0; // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (avail < 4 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80 || (s[3] & 0xC0) != 0x80)
            return 0;
        if (c == 0xF0 && s[1] < 0x90)
            return 0; // overlong
        if (c == 0xF4 && s[1] >= 0x90)
            return 0; // above U+10FFFF
        return 4;
    }
    return 0;
}

// The first byte in [s, end) that a string scan must stop at: a quote, a backslash, a control
// character or a non-ASCII byte (whose UTF-8 is then checked). `end` if none.
inline const char* findStringSpecial(const char* s, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end - s >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        // Signed compare: bytes >= 0x80 are negative, so "less than 0x20" also catches them.
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                         _mm_cmplt_epi8(v, space));
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0)
            return s + __builtin_ctz(static_cast<unsigned>(mask));
        s += 16;
    }
#endif
    for (; s < end; ++s) {
        const auto c = static_cast<unsigned char>(*s);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\')
            return s;
    }
    return end;
}

// A JSON string's decoded bytes: a view into the input window when the string lay in it whole and
// had no escapes (valid until the window moves), else the tokenizer's scratch buffer (valid until
// the next string).
struct StringValue {
    const char* data = nullptr;
    std::size_t size = 0;
    std::string_view view() const { return {data, size}; }
};

// The tokens. Functions named ...Value skip the white space in front of the value themselves; the
// others start at the current byte. All return false (or no value) on anything the grammar does not
// allow, on a read error and at a premature end of the input.
class JsonTokenizer {
  public:
    explicit JsonTokenizer(JsonInput& in) : m_in(in) {}

    // Skips white space; true if a byte follows (then current() is it).
    bool skipSpace() {
        for (;;) {
            while (m_in.p != m_in.end && isJsonSpace(*m_in.p))
                ++m_in.p;
            if (m_in.p != m_in.end)
                return true;
            if (!m_in.refill())
                return false;
        }
    }

    char current() const { return *m_in.p; }
    void advance() { ++m_in.p; }

    bool skipSpaceThenExpect(char c) {
        if (!skipSpace() || *m_in.p != c)
            return false;
        ++m_in.p;
        return true;
    }

    // Nothing but white space is left, and the whole input was read.
    bool atEndOfDocument() { return !skipSpace() && !m_in.failed(); }

    // After a member or element: 0 if a comma (another follows), 1 if the closing bracket, -1 else.
    int afterMember(char close) {
        if (!skipSpace())
            return -1;
        const char c = *m_in.p++;
        if (c == ',')
            return 0;
        return c == close ? 1 : -1;
    }

    // A member's key (at the current byte) and its colon. The key stays valid until the next string.
    bool memberKey(StringValue& key) {
        if (*m_in.p != '"')
            return false;
        ++m_in.p;
        if (!stringBody(key))
            return false;
        // The key may live in the window; copy before anything can move it.
        if (key.data != m_scratch.data()) {
            m_scratch.assign(key.data, key.size);
            key.data = m_scratch.data();
        }
        return skipSpaceThenExpect(':');
    }

    // A string value, unescaped and UTF-8 checked.
    bool stringValue(StringValue& out) {
        if (!skipSpace() || *m_in.p != '"')
            return false;
        ++m_in.p;
        return stringBody(out);
    }

    std::optional<QString> textValue() {
        StringValue s;
        if (!stringValue(s))
            return std::nullopt;
        // stringBody checked the UTF-8, so the conversion loses nothing.
        return QString::fromUtf8(s.data, static_cast<qsizetype>(s.size));
    }

    bool boolValue(bool& out) {
        if (!skipSpace())
            return false;
        if (*m_in.p == 't') {
            out = true;
            return literal("true");
        }
        if (*m_in.p == 'f') {
            out = false;
            return literal("false");
        }
        return false;
    }

    // A number, as a double; no value for a number that a double cannot hold.
    std::optional<double> numberValue();

    // A string of strict Base64, decoded straight out of the input window (the archive's images: no
    // copy of their text is ever made).
    std::optional<QByteArray> base64StringValue();

    // Any JSON value, checked and discarded. Iterative, with a depth limit.
    bool skipValue();

    // The literal `word` at the current byte.
    bool literal(std::string_view word) {
        if (!m_in.ensure(word.size()) || std::memcmp(m_in.p, word.data(), word.size()) != 0)
            return false;
        m_in.p += word.size();
        return true;
    }

  private:
    // The rest of a string after its opening quote.
    bool stringBody(StringValue& out) {
        const char* start = m_in.p;
        bool inScratch = false;
        for (;;) {
            const char* s = findStringSpecial(m_in.p, m_in.end);
            m_in.p = s;
            if (s == m_in.end) {
                // The string goes on past the window: keep what we have and read on.
                if (!inScratch) {
                    m_scratch.assign(start, static_cast<std::size_t>(s - start));
                    inScratch = true;
                } else {
                    m_scratch.append(start, static_cast<std::size_t>(s - start));
                }
                if (!m_in.refill())
                    return false;
                start = m_in.p;
                continue;
            }
            const auto c = static_cast<unsigned char>(*s);
            if (c == '"') {
                if (inScratch) {
                    m_scratch.append(start, static_cast<std::size_t>(s - start));
                    out = {m_scratch.data(), m_scratch.size()};
                } else {
                    out = {start, static_cast<std::size_t>(s - start)};
                }
                ++m_in.p;
                return true;
            }
            if (c < 0x20)
                return false; // control characters must be escaped
            // An escape or a multi-byte sequence may straddle the window's end: move what we have to
            // the scratch buffer so that ensure() may move the window.
            if (!inScratch) {
                m_scratch.assign(start, static_cast<std::size_t>(s - start));
                inScratch = true;
            } else {
                m_scratch.append(start, static_cast<std::size_t>(s - start));
            }
            if (c == '\\') {
                if (!escape(m_scratch))
                    return false;
            } else {
                m_in.ensure(4);
                const std::size_t len =
                    utf8SequenceLength(reinterpret_cast<const unsigned char*>(m_in.p), m_in.available());
                if (len == 0)
                    return false;
                m_scratch.append(m_in.p, len);
                m_in.p += len;
            }
            start = m_in.p;
        }
    }

    bool escape(std::string& out);
    int hex4(std::size_t offset);
    bool numberToken();

    JsonInput& m_in;
    std::string m_scratch;
    std::string m_numberText;
};

} // namespace clipjson
