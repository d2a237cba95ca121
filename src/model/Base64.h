#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <optional>

// Strict Base64 (RFC 4648 standard alphabet, '=' padding, no line breaks or white space) at memory
// speed: the archive carries up to ~900 MB of it, and Qt's QByteArray::fromBase64 (~110 MB/s) would
// take longer than reading the file ten times over. An AVX2 path is chosen at run time where the CPU
// has it; the scalar path gives the same results byte for byte (tests compare them).
//
// Strict means: the length is a multiple of 4, '=' appears only as the last one or two characters,
// and the bits that padding leaves unused are zero (so every byte string has exactly one encoding).
namespace base64 {

// Which implementation runs. `automatic` picks AVX2 when the CPU has it; tests force each one.
enum class Impl { automatic, scalar, avx2 };

// True when this CPU (and this build) can run the AVX2 path.
bool avx2Available();

// Length of the encoding of `n` bytes.
constexpr std::size_t encodedLength(std::size_t n) {
    return (n + 2) / 3 * 4;
}

// Writes encodedLength(in.size()) characters to `out` (no terminator) and returns that count.
std::size_t encode(const char* in, std::size_t n, char* out, Impl impl = Impl::automatic);

QByteArray encode(QByteArrayView bytes, Impl impl = Impl::automatic);

// Whole-string decode; no value for anything that is not strict Base64.
std::optional<QByteArray> decode(QByteArrayView text, Impl impl = Impl::automatic);

// Incremental decoder: the text may arrive in pieces of any size (a partial quad is carried from one
// piece to the next), so a reader can decode straight out of its read buffer.
//
//   Decoder d;
//   while (...) { size_t used = d.feed(p, n); if (used < n) { /* p[used] is not an alphabet char */ } }
//   std::optional<QByteArray> bytes = d.finish();
//
// `feed` consumes alphabet characters and '=' and stops at the first byte that is neither (a closing
// quote, an escape, anything else), returning how many bytes it consumed; that byte is left to the
// caller. Errors (a bad padding sequence, alphabet characters after '=') put the decoder in a failed
// state: feed then consumes nothing and finish returns no value.
class Decoder {
  public:
    explicit Decoder(Impl impl = Impl::automatic);

    // Room for `decodedBytes` of output up front (an estimate; more is added as needed). Pages that
    // are never written cost nothing, so an over-estimate is cheap and spares regrowth copies.
    void reserve(std::size_t decodedBytes);

    std::size_t feed(const char* p, std::size_t n);
    bool failed() const { return m_failed; }
    // The decoded bytes, or no value if the text so far is not complete strict Base64.
    std::optional<QByteArray> finish();

  private:
    // One character into the partial quad, writing the quad out when it is whole; false (nothing
    // consumed) for a byte outside the alphabet.
    bool feedCharacter(uint8_t c);
    void ensureRoom(std::size_t inputBytes);
    bool acceptPadding();
    const uint8_t* consumePadding(const uint8_t* s, const uint8_t* end);

    QByteArray m_out;
    char* m_cursor = nullptr; // next output byte inside m_out
    std::size_t m_used = 0;   // decoded bytes so far
    uint32_t m_quad = 0;      // sextets of the partial quad
    int m_inQuad = 0;         // alphabet characters in the partial quad
    int m_padding = 0;        // '=' characters seen (1 or 2 at the end of the text)
    bool m_failed = false;
    bool m_avx2 = false;
};

} // namespace base64
