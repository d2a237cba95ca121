#include "model/ClipJson.h"

#include "model/AtomicFile.h"
#include "model/Base64.h"
#include "model/UserFile.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// ---------------------------------------------------------------------------------------------
// Writing

// A sink the writer formats into: the archive's AtomicFile, or a growing QByteArray.
class ByteArraySink {
  public:
    bool write(const char* data, std::size_t size) {
        std::size_t avail = 0;
        char* dst = writableSpace(size, &avail);
        std::memcpy(dst, data, size);
        size_ += size;
        return true;
    }
    char* writableSpace(std::size_t minimum, std::size_t* available) {
        const auto cap = static_cast<std::size_t>(bytes_.size());
        if (cap - size_ < minimum)
            bytes_.resize(static_cast<qsizetype>(std::max(cap * 2, size_ + minimum) + 256));
        *available = static_cast<std::size_t>(bytes_.size()) - size_;
        return bytes_.data() + size_;
    }
    void advance(std::size_t n) { size_ += n; }
    QByteArray take() {
        bytes_.resize(static_cast<qsizetype>(size_));
        return std::move(bytes_);
    }

  private:
    QByteArray bytes_;
    std::size_t size_ = 0;
};

class FileSink {
  public:
    explicit FileSink(AtomicFile& file) : file_(file) {}
    bool write(const char* data, std::size_t size) { return file_.write(data, size); }
    char* writableSpace(std::size_t minimum, std::size_t* available) {
        return file_.writableSpace(minimum, available);
    }
    void advance(std::size_t n) { file_.advance(n); }

  private:
    AtomicFile& file_;
};

// A clip can be written only if it reads back: the reader rejects non-finite numbers (JSON has
// none) and URLs that do not parse.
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

template <typename Sink> class JsonWriter {
  public:
    explicit JsonWriter(Sink& sink) : sink_(sink) {}

    bool raw(std::string_view s) { return sink_.write(s.data(), s.size()); }

    // A JSON string from UTF-8 bytes: quotes, backslashes and control characters escaped.
    bool string(const char* s, std::size_t n) {
        if (!raw("\""))
            return false;
        std::size_t runStart = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c >= 0x20 && c != '"' && c != '\\')
                continue;
            if (i > runStart && !sink_.write(s + runStart, i - runStart))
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
            if (!sink_.write(esc, len))
                return false;
            runStart = i + 1;
        }
        if (n > runStart && !sink_.write(s + runStart, n - runStart))
            return false;
        return raw("\"");
    }
    bool string(const QString& s) {
        const QByteArray utf8 = s.toUtf8();
        return string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    }

    // The bytes as a Base64 string, encoded straight into the sink's buffer.
    bool base64String(const QByteArray& bytes) {
        if (!raw("\""))
            return false;
        const char* in = bytes.constData();
        std::size_t remaining = static_cast<std::size_t>(bytes.size());
        while (remaining > 0) {
            const std::size_t want = std::min<std::size_t>(base64::encodedLength(remaining), 16 * 1024);
            std::size_t avail = 0;
            char* dst = sink_.writableSpace(want, &avail);
            if (!dst)
                return false;
            // Whole groups of three unless this is the end (then padding follows).
            const std::size_t take = std::min(remaining, avail / 4 * 3);
            sink_.advance(base64::encode(in, take, dst));
            in += take;
            remaining -= take;
        }
        return raw("\"");
    }

    bool number(double value) {
        char buf[64];
        // Shortest text that reads back as the same double.
        const auto result = std::to_chars(buf, buf + sizeof buf, value);
        if (result.ec != std::errc())
            return false;
        return sink_.write(buf, static_cast<std::size_t>(result.ptr - buf));
    }

    bool uuid(const QUuid& id) {
        const QByteArray rfc = id.toRfc4122();
        static constexpr char hex[] = "0123456789ABCDEF";
        char text[38];
        std::size_t o = 0;
        text[o++] = '"';
        for (int i = 0; i < 16; ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10)
                text[o++] = '-';
            const auto b = static_cast<unsigned char>(rfc[i]);
            text[o++] = hex[b >> 4];
            text[o++] = hex[b & 15];
        }
        text[o++] = '"';
        return sink_.write(text, o);
    }

    bool clip(const Clip& c) {
        bool ok = raw("{\"id\":") && uuid(c.id) && raw(",\"content\":") && string(c.content) &&
                  raw(",\"kind\":\"") && raw(clipkind::rawValueLatin1(c.kind)) && raw("\",\"capturedAt\":") &&
                  number(c.capturedAt.secondsSinceReferenceDate) &&
                  raw(c.isPinned ? ",\"isPinned\":true" : ",\"isPinned\":false");
        if (ok && c.imageData)
            ok = raw(",\"imageData\":") && base64String(*c.imageData);
        if (ok && c.fileURLs) {
            ok = raw(",\"fileURLs\":[");
            bool first = true;
            for (const QUrl& url : *c.fileURLs) {
                if (!ok)
                    break;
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

    bool archive(const QList<Clip>& clips) {
        // Check everything first, so that a clip that cannot be encoded stops the save before any
        // byte is written.
        for (const Clip& c : clips) {
            if (!encodable(c))
                return false;
        }
        if (!raw("{\"version\":2,\"clips\":["))
            return false;
        for (qsizetype i = 0; i < clips.size(); ++i) {
            if ((i > 0 && !raw(",")) || !clip(clips[i]))
                return false;
        }
        return raw("]}");
    }

  private:
    Sink& sink_;
};

// ---------------------------------------------------------------------------------------------
// Reading

// The file read in chunks, by a second thread for big files so that the kernel's copy into the
// read buffer overlaps the parsing and Base64 decoding of the previous chunk (on the benchmark archive
// this takes the read's whole cost off the critical path). Each chunk has some headroom in front of
// its data, where the reader can carry the last few bytes of the previous chunk (a token that
// straddles two chunks).
class ChunkReader {
  public:
    static constexpr std::size_t kHeadroom = 64;
    static constexpr std::size_t kChunkSize = std::size_t(256) << 10; // stays in the L2 cache
    static constexpr int kChunks = 6;

    struct Chunk {
        std::unique_ptr<char[]> storage;
        std::size_t size = 0;
        char* data() { return storage.get() + kHeadroom; }
    };

    // Where the bytes come from: like read(2), the count read, 0 at the end, negative on an error.
    using Source = std::function<ssize_t(char* into, std::size_t size)>;

    // Chunks of `chunkBytes` (at most kChunkSize; tests and fuzzing use tiny ones).
    ChunkReader(Source source, std::size_t chunkBytes, bool threaded)
        : source_(std::move(source)), chunkBytes_(std::clamp<std::size_t>(chunkBytes, 1, kChunkSize)) {
        // The parser holds one chunk and may wait on the next; a reader thread fills the others ahead.
        const int count = threaded ? kChunks : 2;
        for (int i = 0; i < count; ++i) {
            chunks_[i].storage.reset(new char[kHeadroom + chunkBytes_]);
            free_.push_back(&chunks_[i]);
        }
        if (threaded) {
            try {
                worker_ = std::thread([this] { run(); });
            } catch (...) {
                // No thread: read on the caller's thread instead.
            }
        }
    }

    ~ChunkReader() {
        if (worker_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                stop_ = true;
            }
            changed_.notify_all();
            worker_.join();
        }
    }

    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    // The next chunk with data, or nullptr at the end of the file (or on a read error).
    Chunk* next() {
        if (!worker_.joinable())
            return nextUnthreaded();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !filled_.empty() || done_; });
        if (filled_.empty())
            return nullptr;
        Chunk* c = filled_.front();
        filled_.pop_front();
        return c;
    }

    void release(Chunk* c) {
        if (!c)
            return;
        if (!worker_.joinable()) {
            free_.push_back(c);
            return;
        }
        {
            std::lock_guard lock(mutex_);
            free_.push_back(c);
        }
        changed_.notify_all();
    }

    bool failed() {
        std::lock_guard lock(mutex_);
        return error_;
    }

  private:
    // Fills a chunk (short reads are retried so that every chunk but the last is full); true at the
    // end of the file or on an error.
    bool fill(Chunk& c) {
        c.size = 0;
        while (c.size < chunkBytes_) {
            const ssize_t got = source_(c.data() + c.size, chunkBytes_ - c.size);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                if (got < 0) {
                    std::lock_guard lock(mutex_);
                    error_ = true;
                }
                return true;
            }
            c.size += static_cast<std::size_t>(got);
        }
        return false;
    }

    Chunk* nextUnthreaded() {
        if (done_)
            return nullptr;
        Chunk* c = free_.back();
        free_.pop_back();
        done_ = fill(*c);
        if (c->size == 0) {
            free_.push_back(c);
            return nullptr;
        }
        return c;
    }

    void run() {
        for (;;) {
            Chunk* c = nullptr;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return !free_.empty() || stop_; });
                if (stop_)
                    return;
                c = free_.back();
                free_.pop_back();
            }
            const bool end = fill(*c);
            {
                std::lock_guard lock(mutex_);
                if (c->size > 0)
                    filled_.push_back(c);
                else
                    free_.push_back(c);
                done_ = end;
            }
            changed_.notify_all();
            if (end)
                return;
        }
    }

    Source source_;
    std::size_t chunkBytes_;
    std::array<Chunk, kChunks> chunks_;
    std::vector<Chunk*> free_;  // chunks the reader may fill
    std::deque<Chunk*> filled_; // chunks waiting for the parser, in file order
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread worker_;
    bool stop_ = false;
    bool done_ = false;
    bool error_ = false;
};

// The input window [p, end): over bytes in memory, or over the current chunk of a file.
class Input {
  public:
    // Bytes in memory: the window is all of them.
    explicit Input(QByteArrayView bytes) : p(bytes.data()), end(bytes.data() + bytes.size()) {}

    // A stream of (as far as is known) `size` bytes, read in chunks.
    Input(ChunkReader::Source source, uint64_t size, std::size_t chunkBytes, bool threaded)
        : reader_(std::make_unique<ChunkReader>(std::move(source), chunkBytes, threaded)), fileSize_(size),
          eof_(false) {}

    ~Input() {
        if (reader_)
            reader_->release(current_);
    }

    const char* p = nullptr;
    const char* end = nullptr;

    bool failed() const { return reader_ && reader_->failed(); }
    std::size_t available() const { return static_cast<std::size_t>(end - p); }
    // Bytes left: in the window and (as far as the size at open says) still in the file.
    uint64_t remainingEstimate() const {
        return available() + (fileSize_ > delivered_ ? fileSize_ - delivered_ : 0);
    }

    // Makes at least `n` bytes available (n <= ChunkReader::kHeadroom) unless the input ends first;
    // the bytes from p on are kept.
    bool ensure(std::size_t n) {
        while (available() < n) {
            if (eof_)
                return false;
            ChunkReader::Chunk* next = reader_->next();
            if (!next) {
                eof_ = true;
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

    // Drops the window and moves to the next chunk; false at the end of the input.
    bool refill() {
        if (eof_)
            return false;
        ChunkReader::Chunk* next = reader_->next();
        if (!next) {
            eof_ = true;
            p = end;
            return false;
        }
        take(next);
        p = next->data();
        return true;
    }

    // At least one byte available (reading more if needed).
    bool more() { return p != end || refill(); }

  private:
    void take(ChunkReader::Chunk* next) {
        reader_->release(current_);
        current_ = next;
        end = next->data() + next->size;
        delivered_ += next->size;
    }

    std::unique_ptr<ChunkReader> reader_;
    ChunkReader::Chunk* current_ = nullptr;
    uint64_t fileSize_ = 0;
    uint64_t delivered_ = 0;
    bool eof_ = true;
};

inline bool isJsonSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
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

// Index of the first byte in [s, end) that a string scan must stop at: a quote, a backslash, a
// control character or a non-ASCII byte (whose UTF-8 is then checked). end - s if none.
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

inline int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

inline void appendUtf8(std::string& out, uint32_t cp) {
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

// A JSON string's decoded bytes: a view into the input window when the string lay in it whole and
// had no escapes (valid until the window moves), else the scratch buffer.
struct StringValue {
    const char* data = nullptr;
    std::size_t size = 0;
    std::string_view view() const { return {data, size}; }
};

// The most text an image's first reservation is sized for (its PNG bytes are at most 10 MB; a
// bigger one grows by realloc, which moves rather than copies big blocks).
constexpr uint64_t kMaximumImageReservation = uint64_t(64) << 20;

// Numbers longer than this are refused (valid JSON, but no real archive has them).
constexpr std::size_t kMaximumNumberLength = 4096;

class Reader {
  public:
    explicit Reader(Input& in) : in_(in) {}

    std::optional<QList<Clip>> archive() {
        if (!skipSpaceThenExpect('{'))
            return std::nullopt;
        std::optional<double> version;
        std::optional<QList<Clip>> clips;
        bool first = true;
        for (;;) {
            if (!skipSpace())
                return std::nullopt;
            if (*in_.p == '}' && first) {
                ++in_.p;
                break;
            }
            StringValue key;
            if (!memberKey(key))
                return std::nullopt;
            if (key.view() == "version") {
                version = numberValue();
                if (!version)
                    return std::nullopt;
            } else if (key.view() == "clips") {
                clips = clipArray();
                if (!clips)
                    return std::nullopt;
            } else if (!skipValue()) {
                return std::nullopt;
            }
            first = false;
            const int next = afterMember('}');
            if (next < 0)
                return std::nullopt;
            if (next == 1)
                break;
        }
        if (!atEndOfDocument() || !version || *version != cliparchive::archiveVersion || !clips)
            return std::nullopt;
        return clips;
    }

    std::optional<Clip> singleClip() {
        if (!skipSpace())
            return std::nullopt;
        std::optional<Clip> c = clip();
        if (!c || !atEndOfDocument())
            return std::nullopt;
        return c;
    }

  private:
    // --- tokens ---

    // Skips white space; true if a byte follows.
    bool skipSpace() {
        for (;;) {
            while (in_.p != in_.end && isJsonSpace(*in_.p))
                ++in_.p;
            if (in_.p != in_.end)
                return true;
            if (!in_.refill())
                return false;
        }
    }

    bool skipSpaceThenExpect(char c) {
        if (!skipSpace() || *in_.p != c)
            return false;
        ++in_.p;
        return true;
    }

    bool atEndOfDocument() { return !skipSpace() && !in_.failed(); }

    // After a member or element: 0 if a comma (another follows), 1 if the closing bracket, -1 else.
    int afterMember(char close) {
        if (!skipSpace())
            return -1;
        const char c = *in_.p++;
        if (c == ',')
            return 0;
        return c == close ? 1 : -1;
    }

    // A member's key and its colon.
    bool memberKey(StringValue& key) {
        if (*in_.p != '"')
            return false;
        ++in_.p;
        if (!stringBody(key))
            return false;
        // The key may live in the window; copy before anything can move it.
        if (key.data != scratch_.data()) {
            scratch_.assign(key.data, key.size);
            key.data = scratch_.data();
        }
        return skipSpaceThenExpect(':');
    }

    // The rest of a string after its opening quote, unescaped and UTF-8 checked.
    bool stringBody(StringValue& out) {
        const char* start = in_.p;
        bool inScratch = false;
        for (;;) {
            const char* s = findStringSpecial(in_.p, in_.end);
            in_.p = s;
            if (s == in_.end) {
                // The string goes on past the window: keep what we have and read on.
                if (!inScratch) {
                    scratch_.assign(start, static_cast<std::size_t>(s - start));
                    inScratch = true;
                } else {
                    scratch_.append(start, static_cast<std::size_t>(s - start));
                }
                if (!in_.refill())
                    return false;
                start = in_.p;
                continue;
            }
            const auto c = static_cast<unsigned char>(*s);
            if (c == '"') {
                if (inScratch) {
                    scratch_.append(start, static_cast<std::size_t>(s - start));
                    out = {scratch_.data(), scratch_.size()};
                } else {
                    out = {start, static_cast<std::size_t>(s - start)};
                }
                ++in_.p;
                return true;
            }
            if (c < 0x20)
                return false; // control characters must be escaped
            // An escape or a multi-byte sequence may straddle the window's end: move what we have to
            // the scratch buffer so that ensure() may move the window.
            if (!inScratch) {
                scratch_.assign(start, static_cast<std::size_t>(s - start));
                inScratch = true;
            } else {
                scratch_.append(start, static_cast<std::size_t>(s - start));
            }
            if (c == '\\') {
                if (!escape(scratch_))
                    return false;
            } else {
                in_.ensure(4);
                const std::size_t len =
                    utf8SequenceLength(reinterpret_cast<const unsigned char*>(in_.p), in_.available());
                if (len == 0)
                    return false;
                scratch_.append(in_.p, len);
                in_.p += len;
            }
            start = in_.p;
        }
    }

    // One escape sequence at in_.p (the backslash), appended to `out` as UTF-8.
    bool escape(std::string& out) {
        in_.ensure(2);
        if (in_.available() < 2)
            return false;
        const char e = in_.p[1];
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
            in_.p += 2;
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
            if (!in_.ensure(12) || in_.p[6] != '\\' || in_.p[7] != 'u')
                return false;
            const int low = hex4(8);
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
            in_.p += 12;
        } else {
            in_.p += 6;
        }
        appendUtf8(out, cp);
        return true;
    }

    // Four hex digits at in_.p + offset, or -1.
    int hex4(std::size_t offset) {
        if (!in_.ensure(offset + 4))
            return -1;
        int v = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const int h = hexValue(in_.p[offset + i]);
            if (h < 0)
                return -1;
            v = v * 16 + h;
        }
        return v;
    }

    // A number token at in_.p, checked against the JSON grammar; its text goes to numberText_.
    bool numberToken() {
        numberText_.clear();
        auto peek = [this]() -> int { return in_.more() ? static_cast<unsigned char>(*in_.p) : -1; };
        auto take = [this]() {
            numberText_.push_back(*in_.p);
            ++in_.p;
        };
        auto digits = [&]() -> bool {
            int c = peek();
            if (c < '0' || c > '9')
                return false;
            while (c >= '0' && c <= '9') {
                take();
                if (numberText_.size() > kMaximumNumberLength)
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
        return !in_.failed();
    }

    // A number value (after white space), as a double; no value for anything else or for a number
    // that a double cannot hold.
    std::optional<double> numberValue() {
        if (!skipSpace() || !numberToken())
            return std::nullopt;
        double value = 0;
        const char* first = numberText_.data();
        const char* last = first + numberText_.size();
        const auto result = std::from_chars(first, last, value);
        if (result.ec != std::errc() || result.ptr != last || !std::isfinite(value))
            return std::nullopt;
        return value;
    }

    // The literal `word` at in_.p.
    bool literal(std::string_view word) {
        if (!in_.ensure(word.size()) || std::memcmp(in_.p, word.data(), word.size()) != 0)
            return false;
        in_.p += word.size();
        return true;
    }

    // Any JSON value (after white space), checked and discarded. Iterative, with a depth limit.
    bool skipValue() {
        std::vector<char> stack; // the open brackets
        for (;;) {
            if (!skipSpace())
                return false;
            const char c = *in_.p;
            if (c == '{' || c == '[') {
                if (static_cast<int>(stack.size()) >= cliparchive::maximumDepth)
                    return false;
                ++in_.p;
                if (!skipSpace())
                    return false;
                const char close = c == '{' ? '}' : ']';
                if (*in_.p == close) {
                    ++in_.p; // empty container: a complete value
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
                ++in_.p;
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

    // Peeks at the next value: true if it is null (and consumes it).
    bool nullValue() {
        if (!skipSpace())
            return false;
        if (*in_.p != 'n')
            return false;
        return literal("null");
    }

    std::optional<QString> textValue() {
        if (!skipSpace() || *in_.p != '"')
            return std::nullopt;
        ++in_.p;
        StringValue s;
        if (!stringBody(s))
            return std::nullopt;
        // stringBody checked the UTF-8, so the conversion loses nothing.
        return QString::fromUtf8(s.data, static_cast<qsizetype>(s.size));
    }

    // An optional text: null means absent. `ok` false on a wrong type.
    bool optionalText(std::optional<QString>& out) {
        if (!skipSpace())
            return false;
        if (*in_.p == 'n') {
            out.reset();
            return literal("null");
        }
        out = textValue();
        return out.has_value();
    }

    bool boolValue(bool& out) {
        if (!skipSpace())
            return false;
        if (*in_.p == 't') {
            out = true;
            return literal("true");
        }
        if (*in_.p == 'f') {
            out = false;
            return literal("false");
        }
        return false;
    }

    static std::optional<QUuid> canonicalUuid(std::string_view s) {
        if (s.size() != 36)
            return std::nullopt;
        for (std::size_t i = 0; i < 36; ++i) {
            const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
            if (dash ? s[i] != '-' : hexValue(s[i]) < 0)
                return std::nullopt;
        }
        const QUuid id = QUuid::fromString(QLatin1StringView(s.data(), static_cast<qsizetype>(s.size())));
        if (id.isNull() && s != "00000000-0000-0000-0000-000000000000")
            return std::nullopt;
        return id;
    }

    // A string that `convert` turns into a value; false when it is not a string or not acceptable.
    template <typename T, typename Convert> bool convertedString(T& out, Convert convert) {
        if (!skipSpace() || *in_.p != '"')
            return false;
        ++in_.p;
        StringValue s;
        if (!stringBody(s))
            return false;
        const std::optional<T> value = convert(s.view());
        if (!value)
            return false;
        out = *value;
        return true;
    }

    bool uuidValue(QUuid& out) { return convertedString(out, canonicalUuid); }

    bool kindValue(ClipKind& out) {
        return convertedString(out, [](std::string_view raw) { return clipkind::fromRawValue(raw); });
    }

    // "imageData": null, or a Base64 string decoded straight out of the read window.
    bool imageDataValue(std::optional<QByteArray>& out) {
        if (!skipSpace())
            return false;
        if (*in_.p == 'n') {
            out.reset();
            return literal("null");
        }
        if (*in_.p != '"')
            return false;
        ++in_.p;
        base64::Decoder decoder;
        // Reserve for the whole string when its end is in the window, else for what is left of the
        // input (up to a bound): an over-large reservation costs address space only (pages never
        // written are never made resident), and it spares the copies of a growing buffer.
        const void* quote = std::memchr(in_.p, '"', in_.available());
        const uint64_t textBytes =
            quote ? static_cast<uint64_t>(static_cast<const char*>(quote) - in_.p)
                  : std::min<uint64_t>(in_.remainingEstimate(), kMaximumImageReservation);
        decoder.reserve(static_cast<std::size_t>(textBytes / 4 * 3 + 3));
        for (;;) {
            const std::size_t used = decoder.feed(in_.p, in_.available());
            in_.p += used;
            if (decoder.failed())
                return false;
            if (in_.p == in_.end) {
                if (!in_.refill())
                    return false;
                continue;
            }
            if (*in_.p == '"') {
                ++in_.p;
                out = decoder.finish();
                return out.has_value();
            }
            if (*in_.p != '\\')
                return false;
            // An escaped character (writers may escape '/' as "\/"): decode it and feed it on.
            std::string one;
            if (!escape(one) || one.size() != 1 || decoder.feed(one.data(), 1) != 1)
                return false;
        }
    }

    bool fileURLsValue(std::optional<QList<QUrl>>& out) {
        if (!skipSpace())
            return false;
        if (*in_.p == 'n') {
            out.reset();
            return literal("null");
        }
        if (*in_.p != '[')
            return false;
        ++in_.p;
        QList<QUrl> urls;
        if (!skipSpace())
            return false;
        if (*in_.p == ']') {
            ++in_.p;
            out = std::move(urls);
            return true;
        }
        for (;;) {
            const std::optional<QString> text = textValue();
            if (!text || text->isEmpty())
                return false;
            QUrl url(*text, QUrl::StrictMode);
            if (!url.isValid())
                return false;
            urls.append(std::move(url));
            const int next = afterMember(']');
            if (next < 0)
                return false;
            if (next == 1)
                break;
        }
        out = std::move(urls);
        return true;
    }

    // One clip object (after white space).
    std::optional<Clip> clip() {
        if (*in_.p != '{')
            return std::nullopt;
        ++in_.p;
        Clip c;
        bool hasId = false, hasContent = false, hasKind = false, hasTime = false, hasPinned = false;
        if (!skipSpace())
            return std::nullopt;
        if (*in_.p == '}')
            return std::nullopt; // required keys missing
        for (;;) {
            if (!skipSpace())
                return std::nullopt;
            StringValue keyValue;
            if (!memberKey(keyValue))
                return std::nullopt;
            const std::string_view key = keyValue.view();
            bool ok = true;
            if (key == "id") {
                ok = hasId = uuidValue(c.id);
            } else if (key == "content") {
                std::optional<QString> text = textValue();
                ok = hasContent = text.has_value();
                if (ok)
                    c.content = std::move(*text);
            } else if (key == "kind") {
                ok = hasKind = kindValue(c.kind);
            } else if (key == "capturedAt") {
                const std::optional<double> t = numberValue();
                ok = hasTime = t.has_value();
                if (ok)
                    c.capturedAt.secondsSinceReferenceDate = *t;
            } else if (key == "isPinned") {
                ok = hasPinned = boolValue(c.isPinned);
            } else if (key == "imageData") {
                ok = imageDataValue(c.imageData);
            } else if (key == "fileURLs") {
                ok = fileURLsValue(c.fileURLs);
            } else if (key == "sourceBundleIdentifier") {
                ok = optionalText(c.sourceBundleIdentifier);
            } else if (key == "sourceApplicationName") {
                ok = optionalText(c.sourceApplicationName);
            } else {
                ok = skipValue();
            }
            if (!ok)
                return std::nullopt;
            const int next = afterMember('}');
            if (next < 0)
                return std::nullopt;
            if (next == 1)
                break;
        }
        if (!hasId || !hasContent || !hasKind || !hasTime || !hasPinned)
            return std::nullopt;
        return c;
    }

    std::optional<QList<Clip>> clipArray() {
        if (!skipSpaceThenExpect('['))
            return std::nullopt;
        QList<Clip> clips;
        if (!skipSpace())
            return std::nullopt;
        if (*in_.p == ']') {
            ++in_.p;
            return clips;
        }
        for (;;) {
            if (!skipSpace())
                return std::nullopt;
            std::optional<Clip> c = clip();
            if (!c)
                return std::nullopt;
            clips.append(std::move(*c));
            const int next = afterMember(']');
            if (next < 0)
                return std::nullopt;
            if (next == 1)
                return clips;
        }
    }

    Input& in_;
    std::string scratch_;
    std::string numberText_;
};

// Files from this size on are read by a second thread.
constexpr off_t kThreadedReadSize = off_t(4) << 20;

} // namespace

namespace cliparchive {

bool writeArchive(const QList<Clip>& clips, AtomicFile& file) {
    FileSink sink(file);
    JsonWriter<FileSink> writer(sink);
    return writer.archive(clips) && !file.failed();
}

std::optional<QByteArray> encodeArchive(const QList<Clip>& clips) {
    ByteArraySink sink;
    JsonWriter<ByteArraySink> writer(sink);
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
            std::min<off_t>(st.st_size + 1, static_cast<off_t>(ChunkReader::kChunkSize)));
        Input input(readFile, static_cast<uint64_t>(st.st_size), chunkBytes, st.st_size >= kThreadedReadSize);
        Reader reader(input);
        clips = reader.archive();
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
    Input input(bytes);
    Reader reader(input);
    return reader.archive();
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
    Input input(readBytes, static_cast<uint64_t>(bytes.size()), chunkBytes, threaded);
    Reader reader(input);
    return reader.archive();
}

} // namespace cliparchive

QByteArray encodeClipJson(const Clip& clip) {
    if (!encodable(clip))
        return {};
    ByteArraySink sink;
    JsonWriter<ByteArraySink> writer(sink);
    if (!writer.clip(clip))
        return {};
    return sink.take();
}

std::optional<Clip> decodeClipJson(QByteArrayView json) {
    Input input(json);
    Reader reader(input);
    return reader.singleClip();
}
