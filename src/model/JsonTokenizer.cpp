#include "model/JsonTokenizer.h"

#include "model/Base64.h"
#include "model/ClipJson.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace clipjson {

namespace {

// The most text an image's first reservation is sized for (its PNG bytes are at most 10 MB; a
// bigger one grows by realloc, which moves rather than copies big blocks).
constexpr uint64_t kMaximumImageReservation = uint64_t(64) << 20;

// Numbers longer than this are refused (valid JSON, but no real archive has them).
constexpr std::size_t kMaximumNumberLength = 4096;

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The input window

JsonInput::JsonInput(ChunkReader::Source source, uint64_t size, std::size_t chunkBytes, bool threaded)
    : m_reader(std::make_unique<ChunkReader>(std::move(source), chunkBytes, threaded)), m_streamSize(size),
      m_eof(false) {}

JsonInput::~JsonInput() {
    if (m_reader)
        m_reader->release(m_current);
}

bool JsonInput::failed() const {
    return m_reader && m_reader->failed();
}

bool JsonInput::ensureSlow(std::size_t n) {
    while (available() < n) {
        if (m_eof)
            return false;
        ChunkReader::Chunk* next = m_reader->next();
        if (!next) {
            m_eof = true;
            return false;
        }
        // Carry the few bytes left into the headroom in front of the next chunk's data.
        const std::size_t keep = available();
        char* start = next->data() - keep;
        std::memmove(start, p, keep);
        take(next);
        p = start;
    }
    return true;
}

bool JsonInput::refill() {
    if (m_eof)
        return false;
    ChunkReader::Chunk* next = m_reader->next();
    if (!next) {
        m_eof = true;
        p = end;
        return false;
    }
    take(next);
    p = next->data();
    return true;
}

void JsonInput::take(ChunkReader::Chunk* next) {
    m_reader->release(m_current);
    m_current = next;
    end = next->data() + next->size;
    m_delivered += next->size;
}

// ---------------------------------------------------------------------------------------------
// Tokens

// One escape sequence at the current byte (the backslash), appended to `out` as UTF-8.
bool JsonTokenizer::escape(std::string& out) {
    m_in.ensure(2);
    if (m_in.available() < 2)
        return false;
    const char e = m_in.p[1];
    char simple = 0;
    switch (e) {
    case '"':
        simple = '"';
        break;
    case '\\':
        simple = '\\';
        break;
    case '/':
        simple = '/';
        break;
    case 'b':
        simple = '\b';
        break;
    case 'f':
        simple = '\f';
        break;
    case 'n':
        simple = '\n';
        break;
    case 'r':
        simple = '\r';
        break;
    case 't':
        simple = '\t';
        break;
    case 'u':
        break;
    default:
        return false;
    }
    if (simple) {
        out.push_back(simple);
        m_in.p += 2;
        return true;
    }
    int unit = hex4(2);
    if (unit < 0)
        return false;
    uint32_t cp = static_cast<uint32_t>(unit);
    if (cp >= 0xDC00 && cp <= 0xDFFF)
        return false; // a low surrogate without its high one
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        // Must be followed by \u and a low surrogate.
        if (!m_in.ensure(12) || m_in.p[6] != '\\' || m_in.p[7] != 'u')
            return false;
        const int low = hex4(8);
        if (low < 0xDC00 || low > 0xDFFF)
            return false;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
        m_in.p += 12;
    } else {
        m_in.p += 6;
    }
    appendUtf8(out, cp);
    return true;
}

// Four hex digits at the current byte + offset, or -1.
int JsonTokenizer::hex4(std::size_t offset) {
    if (!m_in.ensure(offset + 4))
        return -1;
    int v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int h = hexValue(m_in.p[offset + i]);
        if (h < 0)
            return -1;
        v = v * 16 + h;
    }
    return v;
}

// A number token at the current byte, checked against the JSON grammar; its text goes to
// m_numberText (a number may straddle chunks, and from_chars needs it in one piece).
bool JsonTokenizer::numberToken() {
    m_numberText.clear();
    auto peek = [this]() -> int { return m_in.more() ? static_cast<unsigned char>(*m_in.p) : -1; };
    auto take = [this]() {
        m_numberText.push_back(*m_in.p);
        ++m_in.p;
    };
    auto digits = [&]() -> bool {
        int c = peek();
        if (c < '0' || c > '9')
            return false;
        while (c >= '0' && c <= '9') {
            take();
            if (m_numberText.size() > kMaximumNumberLength)
                return false;
            c = peek();
        }
        return true;
    };
    int c = peek();
    if (c == '-') {
        take();
        c = peek();
    }
    if (c == '0') {
        take();
    } else if (!digits()) {
        return false;
    }
    c = peek();
    if (c == '.') {
        take();
        if (!digits())
            return false;
        c = peek();
    }
    if (c == 'e' || c == 'E') {
        take();
        c = peek();
        if (c == '+' || c == '-')
            take();
        if (!digits())
            return false;
    }
    return !m_in.failed();
}

std::optional<double> JsonTokenizer::numberValue() {
    if (!skipSpace() || !numberToken())
        return std::nullopt;
    double value = 0;
    const char* first = m_numberText.data();
    const char* last = first + m_numberText.size();
    const auto result = std::from_chars(first, last, value);
    if (result.ec != std::errc() || result.ptr != last || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<QByteArray> JsonTokenizer::base64StringValue() {
    if (!skipSpace() || *m_in.p != '"')
        return std::nullopt;
    ++m_in.p;
    base64::Decoder decoder;
    // Reserve for the whole string when its end is in the window, else for what is left of the
    // input (up to a bound): an over-large reservation costs address space only (pages never
    // written are never made resident), and it spares the copies of a growing buffer.
    const void* quote = std::memchr(m_in.p, '"', m_in.available());
    const uint64_t textBytes = quote ? static_cast<uint64_t>(static_cast<const char*>(quote) - m_in.p)
                                     : std::min<uint64_t>(m_in.remainingEstimate(), kMaximumImageReservation);
    decoder.reserve(static_cast<std::size_t>(textBytes / 4 * 3 + 3));
    for (;;) {
        const std::size_t used = decoder.feed(m_in.p, m_in.available());
        m_in.p += used;
        if (decoder.failed())
            return std::nullopt;
        if (m_in.p == m_in.end) {
            if (!m_in.refill())
                return std::nullopt;
            continue;
        }
        if (*m_in.p == '"') {
            ++m_in.p;
            return decoder.finish();
        }
        if (*m_in.p != '\\')
            return std::nullopt;
        // An escaped character (writers may escape '/' as "\/"): decode it and feed it on.
        std::string one;
        if (!escape(one) || one.size() != 1 || decoder.feed(one.data(), 1) != 1)
            return std::nullopt;
    }
}

bool JsonTokenizer::skipValue() {
    std::vector<char> stack; // the open brackets
    for (;;) {
        if (!skipSpace())
            return false;
        const char c = *m_in.p;
        if (c == '{' || c == '[') {
            if (static_cast<int>(stack.size()) >= cliparchive::maximumDepth)
                return false;
            ++m_in.p;
            if (!skipSpace())
                return false;
            const char close = c == '{' ? '}' : ']';
            if (*m_in.p == close) {
                ++m_in.p; // empty container: a complete value
            } else {
                stack.push_back(close);
                if (close == '}') {
                    StringValue key;
                    if (!memberKey(key))
                        return false;
                }
                continue; // parse the first element or member value
            }
        } else if (c == '"') {
            ++m_in.p;
            StringValue s;
            if (!stringBody(s))
                return false;
        } else if (c == 't') {
            if (!literal("true"))
                return false;
        } else if (c == 'f') {
            if (!literal("false"))
                return false;
        } else if (c == 'n') {
            if (!literal("null"))
                return false;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            if (!numberToken())
                return false;
        } else {
            return false;
        }
        // A value is complete: close containers or move to the next element.
        for (;;) {
            if (stack.empty())
                return true;
            const char close = stack.back();
            const int next = afterMember(close);
            if (next < 0)
                return false;
            if (next == 1) {
                stack.pop_back();
                continue; // the container is a complete value of its parent
            }
            if (close == '}') {
                if (!skipSpace())
                    return false;
                StringValue key;
                if (!memberKey(key))
                    return false;
            }
            break;
        }
    }
}

} // namespace clipjson
