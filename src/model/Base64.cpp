#include "model/Base64.h"

#include <array>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELLUMO_BASE64_X86 1
#endif

namespace base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;

constexpr std::array<uint8_t, 256> makeDecodeTable() {
    std::array<uint8_t, 256> t{};
    for (auto& v : t)
        v = kInvalid;
    for (int i = 0; i < 64; ++i)
        t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
    return t;
}
constexpr std::array<uint8_t, 256> kDecode = makeDecodeTable();

// Two output characters per 12 input bits: halves the table look-ups of the scalar encoder.
struct PairTable {
    std::array<uint16_t, 4096> pairs{};
    constexpr PairTable() {
        for (int i = 0; i < 4096; ++i) {
            const auto hi = static_cast<uint8_t>(kAlphabet[i >> 6]);
            const auto lo = static_cast<uint8_t>(kAlphabet[i & 63]);
            pairs[i] = static_cast<uint16_t>(hi | (lo << 8)); // little-endian: hi first in memory
        }
    }
};
constexpr PairTable kPairs;

inline void put16(char* o, uint16_t v) {
    std::memcpy(o, &v, 2);
}

std::size_t encodeScalar(const uint8_t* in, std::size_t n, char* out) {
    char* o = out;
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
        put16(o, kPairs.pairs[v >> 12]);
        put16(o + 2, kPairs.pairs[v & 0xFFF]);
        o += 4;
    }
    const std::size_t rest = n - i;
    if (rest == 1) {
        const uint32_t v = uint32_t(in[i]) << 16;
        o[0] = kAlphabet[(v >> 18) & 63];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = '=';
        o[3] = '=';
        o += 4;
    } else if (rest == 2) {
        const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8);
        o[0] = kAlphabet[(v >> 18) & 63];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = kAlphabet[(v >> 6) & 63];
        o[3] = '=';
        o += 4;
    }
    return static_cast<std::size_t>(o - out);
}

#ifdef VELLUMO_BASE64_X86

// The AVX2 coders follow the well-known vector Base64 scheme (W. Muła, D. Lemire): split 3 bytes into
// four sextets with shuffles and multiplies, and map sextets to characters (and back) with nibble
// look-up tables. Each 128-bit lane works on its own 12 bytes / 16 characters.

// Encodes whole groups of 24 input bytes while at least 28 are readable (each lane loads 16 bytes);
// returns how many input bytes it consumed.
__attribute__((target("avx2"))) std::size_t encodeBlocksAvx2(const uint8_t* in, std::size_t n, char* out) {
    const __m128i shuffle128 = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
    const __m256i shuffle = _mm256_broadcastsi128_si256(shuffle128);
    const __m256i maskAC = _mm256_set1_epi32(0x0FC0FC00);
    const __m256i mulAC = _mm256_set1_epi32(0x04000040);
    const __m256i maskBD = _mm256_set1_epi32(0x003F03F0);
    const __m256i mulBD = _mm256_set1_epi32(0x01000010);
    const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0,
                                             65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    const __m256i c51 = _mm256_set1_epi8(51);
    const __m256i c25 = _mm256_set1_epi8(25);

    std::size_t i = 0;
    for (; i + 28 <= n; i += 24) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12));
        __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
        v = _mm256_shuffle_epi8(v, shuffle);
        const __m256i ac = _mm256_mulhi_epu16(_mm256_and_si256(v, maskAC), mulAC);
        const __m256i bd = _mm256_mullo_epi16(_mm256_and_si256(v, maskBD), mulBD);
        const __m256i sextets = _mm256_or_si256(ac, bd);
        // Sextet -> character: add an offset chosen by range (A-Z, a-z, 0-9, '+', '/').
        __m256i index = _mm256_subs_epu8(sextets, c51);
        index = _mm256_sub_epi8(index, _mm256_cmpgt_epi8(sextets, c25));
        const __m256i chars = _mm256_add_epi8(sextets, _mm256_shuffle_epi8(offsets, index));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i / 3 * 4), chars);
    }
    return i;
}

// Decodes whole blocks of 32 characters while they are all alphabet characters; stops before the
// first block that holds anything else (the scalar code then finds the exact byte). Writes 32 bytes
// per 24 decoded: the output needs 8 bytes of slack. Returns the characters consumed.
__attribute__((target("avx2"))) std::size_t decodeBlocksAvx2(const char* in, std::size_t n, char* out) {
    const __m256i lutLo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                           0x1A, 0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11,
                                           0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lutHi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08,
                                           0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i lutRoll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16,
                                             19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i mask2F = _mm256_set1_epi8(0x2F);
    const __m256i mergeAB = _mm256_set1_epi32(0x01400140);
    const __m256i mergeABC = _mm256_set1_epi32(0x00011000);
    const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6,
                                          5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);

    std::size_t i = 0;
    char* o = out;
    for (; i + 32 <= n; i += 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i hiNibbles = _mm256_and_si256(_mm256_srli_epi32(v, 4), mask2F);
        const __m256i loNibbles = _mm256_and_si256(v, mask2F);
        const __m256i hi = _mm256_shuffle_epi8(lutHi, hiNibbles);
        const __m256i lo = _mm256_shuffle_epi8(lutLo, loNibbles);
        if (!_mm256_testz_si256(lo, hi))
            break; // something other than an alphabet character in this block
        const __m256i eq2F = _mm256_cmpeq_epi8(v, mask2F);
        v = _mm256_add_epi8(v, _mm256_shuffle_epi8(lutRoll, _mm256_add_epi8(eq2F, hiNibbles)));
        const __m256i ab = _mm256_maddubs_epi16(v, mergeAB);
        __m256i abc = _mm256_madd_epi16(ab, mergeABC);
        abc = _mm256_shuffle_epi8(abc, pack);
        abc = _mm256_permutevar8x32_epi32(abc, lanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), abc);
        o += 24;
    }
    return i;
}

bool cpuHasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#else
bool cpuHasAvx2() {
    return false;
}
#endif

// Big outputs are written once, front to back, into fresh memory: with 4 KiB pages the page faults
// (and, in virtual machines, the host's faults behind them) cost more than decoding the bytes.
// Transparent huge pages cut them by 512; the setting of most distributions (enabled=madvise) gives
// them only to ranges that ask. Only whole 2 MiB pages inside the buffer are advised.
void adviseHugePages(char* data, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t huge = uintptr_t(2) << 20;
    if (size < 4 * huge)
        return;
    const auto begin = (reinterpret_cast<uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const auto end = (reinterpret_cast<uintptr_t>(data) + size) & ~(huge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

bool useAvx2(Impl impl) {
    switch (impl) {
    case Impl::scalar:
        return false;
    case Impl::avx2:
        return cpuHasAvx2();
    case Impl::automatic:
        return cpuHasAvx2();
    }
    return false;
}

} // namespace

bool avx2Available() {
    return cpuHasAvx2();
}

std::size_t encode(const char* in, std::size_t n, char* out, Impl impl) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(in);
    std::size_t done = 0;
#ifdef VELLUMO_BASE64_X86
    if (useAvx2(impl))
        done = encodeBlocksAvx2(bytes, n, out);
#else
    (void)impl;
#endif
    return done / 3 * 4 + encodeScalar(bytes + done, n - done, out + done / 3 * 4);
}

QByteArray encode(QByteArrayView bytes, Impl impl) {
    QByteArray out(static_cast<qsizetype>(encodedLength(static_cast<std::size_t>(bytes.size()))),
                   Qt::Uninitialized);
    encode(bytes.data(), static_cast<std::size_t>(bytes.size()), out.data(), impl);
    return out;
}

std::optional<QByteArray> decode(QByteArrayView text, Impl impl) {
    Decoder decoder(impl);
    const auto n = static_cast<std::size_t>(text.size());
    if (decoder.feed(text.data(), n) != n)
        return std::nullopt;
    return decoder.finish();
}

Decoder::Decoder(Impl impl) : m_avx2(useAvx2(impl)) {}

void Decoder::reserve(std::size_t decodedBytes) {
    const std::size_t want = decodedBytes + 32;
    if (want <= static_cast<std::size_t>(m_out.size()))
        return;
    m_out.resize(static_cast<qsizetype>(want));
    m_cursor = m_out.data() + m_used;
    adviseHugePages(m_out.data(), want);
}

void Decoder::ensureRoom(std::size_t inputBytes) {
    // Room for every quad these characters can complete, plus the vector store's 8 bytes of slack.
    const std::size_t need = m_used + (inputBytes / 4 + 1) * 3 + 32;
    const auto have = static_cast<std::size_t>(m_out.size());
    if (need <= have)
        return;
    // Geometric growth; for big buffers glibc's realloc moves pages (mremap) instead of copying, and
    // pages that are never written are never made resident.
    std::size_t grow = have < (1u << 16) ? (1u << 16) : have * 2;
    if (grow < need)
        grow = need;
    m_out.resize(static_cast<qsizetype>(grow));
    m_cursor = m_out.data() + m_used;
}

bool Decoder::acceptPadding() {
    ++m_padding;
    // Padding completes a quad that has two or three alphabet characters.
    if (m_inQuad < 2 || m_inQuad + m_padding > 4) {
        m_failed = true;
        return false;
    }
    if (m_inQuad + m_padding == 4) {
        if (m_inQuad == 2) {
            // 12 bits: one byte, and the low 4 bits must be zero.
            if (m_quad & 0xF) {
                m_failed = true;
                return false;
            }
            *m_cursor++ = static_cast<char>(m_quad >> 4);
            m_used += 1;
        } else {
            // 18 bits: two bytes, and the low 2 bits must be zero.
            if (m_quad & 0x3) {
                m_failed = true;
                return false;
            }
            *m_cursor++ = static_cast<char>(m_quad >> 10);
            *m_cursor++ = static_cast<char>(m_quad >> 2);
            m_used += 2;
        }
    }
    return true;
}

bool Decoder::feedCharacter(uint8_t c) {
    const uint8_t v = kDecode[c];
    if (v == kInvalid)
        return false;
    m_quad = (m_quad << 6) | v;
    if (++m_inQuad == 4) {
        m_cursor[0] = static_cast<char>(m_quad >> 16);
        m_cursor[1] = static_cast<char>(m_quad >> 8);
        m_cursor[2] = static_cast<char>(m_quad);
        m_cursor += 3;
        m_used += 3;
        m_inQuad = 0;
        m_quad = 0;
    }
    return true;
}

std::size_t Decoder::feed(const char* p, std::size_t n) {
    if (m_failed || n == 0)
        return 0;
    const auto* s = reinterpret_cast<const uint8_t*>(p);
    const auto* const end = s + n;

    if (m_padding > 0)
        return static_cast<std::size_t>(consumePadding(s, end) - s);

    ensureRoom(n);

    // Complete a quad carried over from the previous piece.
    while (m_inQuad != 0 && s < end) {
        if (!feedCharacter(*s))
            goto stopped;
        ++s;
    }

#ifdef VELLUMO_BASE64_X86
    if (m_avx2 && m_inQuad == 0) {
        const std::size_t consumed =
            decodeBlocksAvx2(reinterpret_cast<const char*>(s), static_cast<std::size_t>(end - s), m_cursor);
        s += consumed;
        m_cursor += consumed / 4 * 3;
        m_used += consumed / 4 * 3;
    }
#endif

    // Whole quads.
    while (m_inQuad == 0 && end - s >= 4) {
        const uint32_t a = kDecode[s[0]], b = kDecode[s[1]], c = kDecode[s[2]], d = kDecode[s[3]];
        if ((a | b | c | d) & 0x80) // kInvalid has the high bit
            break;
        const uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
        m_cursor[0] = static_cast<char>(v >> 16);
        m_cursor[1] = static_cast<char>(v >> 8);
        m_cursor[2] = static_cast<char>(v);
        m_cursor += 3;
        m_used += 3;
        s += 4;
    }

    // Character by character up to the end or the first non-alphabet byte.
    while (s < end && feedCharacter(*s))
        ++s;

stopped:
    if (s < end && *s == '=')
        s = consumePadding(s, end);
    return static_cast<std::size_t>(s - reinterpret_cast<const uint8_t*>(p));
}

const uint8_t* Decoder::consumePadding(const uint8_t* s, const uint8_t* end) {
    // After the first '=' only the rest of the padding may follow.
    while (s < end && *s == '=') {
        if ((m_padding > 0 && m_inQuad + m_padding == 4) || !acceptPadding()) {
            m_failed = true;
            return s;
        }
        ++s;
    }
    if (s < end && kDecode[*s] != kInvalid)
        m_failed = true;
    return s;
}

std::optional<QByteArray> Decoder::finish() {
    // Complete: no partial quad, or a partial quad that its padding completed.
    const bool complete = m_padding == 0 ? m_inQuad == 0 : m_inQuad + m_padding == 4;
    if (m_failed || !complete)
        return std::nullopt;
    m_out.resize(static_cast<qsizetype>(m_used));
    m_out.squeeze();
    m_cursor = nullptr;
    return std::move(m_out);
}

} // namespace base64
