/*
 * Checks Base64 encoding and strict decoding by running the same inputs through the scalar
 * implementation and, where the CPU has it, the AVX2 one. Results are compared with fixed vectors,
 * with Qt's own Base64, or between the two. Whole buffers go through encode and decode; the
 * streaming Decoder takes pieces through feed, which returns how many characters it used, and
 * hands over its result in finish. Random inputs come from generators with fixed seeds, so a
 * failure can be repeated.
 */
#include "model/Base64.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cctype>
#include <random>
#include <string>
#include <vector>

namespace {

using base64::Impl;

// Each implementation available on this machine (AVX2 only where the CPU has it).
std::vector<Impl> implementations() {
    // The scalar entry is unconditional, so the tests that loop over this list still check
    // something on a CPU without AVX2.
    std::vector<Impl> impls{Impl::scalar};
    if (base64::avx2Available())
        impls.push_back(Impl::avx2);
    return impls;
}

// Keeps the low byte of one draw per position. The generator is taken by reference and moves on by
// n steps, so successive calls give different data.
QByteArray randomBytes(std::mt19937_64& rng, std::size_t n) {
    QByteArray bytes(static_cast<qsizetype>(n), Qt::Uninitialized);
    for (std::size_t i = 0; i < n; ++i)
        bytes[static_cast<qsizetype>(i)] = static_cast<char>(rng());
    return bytes;
}

// Cuts the text at random places, so that groups of four are often split and the decoder must
// carry the rest over: a first piece of 6 leaves 2 characters waiting. Returns nullopt when feed
// stops early, otherwise whatever finish returns.
std::optional<QByteArray> decodeInPieces(const QByteArray& text, std::mt19937_64& rng, Impl impl) {
    base64::Decoder decoder(impl);
    qsizetype at = 0;
    while (at < text.size()) {
        // A piece has 0 to 69 characters; an empty one must be answered with 0 and leave the
        // decoder as it was.
        const qsizetype piece = std::min<qsizetype>(text.size() - at, static_cast<qsizetype>(rng() % 70));
        const std::size_t used = decoder.feed(text.constData() + at, static_cast<std::size_t>(piece));
        if (used != static_cast<std::size_t>(piece))
            return std::nullopt;
        at += piece;
    }
    return decoder.finish();
}

} // namespace

TEST(Base64, KnownVectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (Impl impl : implementations()) {
        for (const auto& [plain, encoded] : vectors) {
            EXPECT_EQ(base64::encode(QByteArray(plain), impl), QByteArray(encoded));
            EXPECT_EQ(base64::decode(QByteArray(encoded), impl), QByteArray(plain));
        }
    }
    // Every alphabet character, '+' and '/' included.
    const QByteArray all =
        QByteArray::fromBase64("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
    // The 64 characters stand for 48 bytes whose six-bit groups run from 0 to 63, so encoding them
    // must walk through the whole table in order.
    for (Impl impl : implementations())
        EXPECT_EQ(base64::encode(all, impl),
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

TEST(Base64, ImplementationsAgreeWithQtOnRandomData) {
    std::mt19937_64 rng(7);
    for (int round = 0; round < 400; ++round) {
        // The first 200 rounds take the lengths 0 to 199 in turn, which covers all remainders
        // modulo 3; the later ones draw a length below 5000.
        const std::size_t n = round < 200 ? static_cast<std::size_t>(round) : rng() % 5000;
        const QByteArray bytes = randomBytes(rng, n);
        const QByteArray reference = bytes.toBase64();
        for (Impl impl : implementations()) {
            ASSERT_EQ(base64::encode(bytes, impl), reference) << "n=" << n;
            ASSERT_EQ(base64::decode(reference, impl), bytes) << "n=" << n;
            // The cuts are drawn from the same generator as the data, so later rounds see
            // different bytes on machines with one and with two implementations.
            ASSERT_EQ(decodeInPieces(reference, rng, impl), bytes) << "n=" << n;
        }
    }
}

TEST(Base64, LargeBufferRoundTrip) {
    std::mt19937_64 rng(11);
    // One byte is left over after 1,000,000 groups of three, so the text has 4,000,004 characters
    // and ends in "==".
    const QByteArray bytes = randomBytes(rng, 3'000'001);
    const QByteArray text = base64::encode(bytes);
    EXPECT_EQ(text, bytes.toBase64());
    EXPECT_EQ(base64::decode(text), bytes);
    EXPECT_EQ(base64::decode(text, Impl::scalar), bytes);
}

// Every byte value at every position of a 64-character valid text: each implementation must agree
// on validity (only alphabet characters, or '=' where padding may stand) and on the result.
TEST(Base64, EveryInvalidByteAtEveryPosition) {
    std::mt19937_64 rng(3);
    const QByteArray valid = base64::encode(randomBytes(rng, 48), Impl::scalar); // 64 chars, no padding
    for (int pos = 0; pos < valid.size(); ++pos) {
        for (int byte = 0; byte < 256; ++byte) {
            QByteArray text = valid;
            text[pos] = static_cast<char>(byte);
            if (byte == '=')
                continue; // padding in the middle: covered by RejectsWhatIsNotStrictPaddedBase64
            // std::isalnum needs a value from 0 to 255, which the int loop variable gives; a plain
            // char could be negative here.
            const bool alphabet = std::isalnum(byte) || byte == '+' || byte == '/';
            for (Impl impl : implementations()) {
                const std::optional<QByteArray> got = base64::decode(text, impl);
                ASSERT_EQ(got.has_value(), alphabet) << "pos " << pos << " byte " << byte;
                if (alphabet) {
                    // Qt's decoder skips invalid characters by default, so it serves as the
                    // reference only for texts already known to be valid.
                    ASSERT_EQ(*got, QByteArray::fromBase64(text));
                }
            }
        }
    }
}

TEST(Base64, FeedStopsAtTheFirstNonAlphabetByte) {
    for (Impl impl : implementations()) {
        const QByteArray text = QByteArray(100, 'A') + "\"rest";
        base64::Decoder decoder(impl);
        // The quote ends the input without being an error: 100 characters are 25 groups of four,
        // hence 75 zero bytes from finish.
        EXPECT_EQ(decoder.feed(text.constData(), static_cast<std::size_t>(text.size())), 100u);
        EXPECT_FALSE(decoder.failed());
        EXPECT_EQ(decoder.finish(), QByteArray(75, '\0'));

        const QByteArray padded = QByteArray(98, 'A') + "==\"";
        base64::Decoder second(impl);
        // Padding counts as used, the quote after it does not: 98 + 2 = 100. The 24 full groups
        // give 72 bytes and "AA==" one more, 73.
        EXPECT_EQ(second.feed(padded.constData(), static_cast<std::size_t>(padded.size())), 100u);
        EXPECT_EQ(second.finish(), QByteArray(73, '\0'));
    }
}

TEST(Base64, RejectsWhatIsNotStrictPaddedBase64) {
    // On the non-zero bits: in "Zh==" the 'h' is 33, binary 100001. Its top two bits complete the
    // byte and the remaining 0001 must be zero, as they are in "Zg==".
    const char* invalid[] = {
        "A",        "AA",       "AAA",      "AAAAA", // length not a multiple of 4
        "A===",     "====",     "AA=A",     "AAA=A", // padding in the wrong place
        "AA==A",    "AA==AA==", "AAA==",    "AA===", // data or extra '=' after padding
        "Zg==Zg==", "Zh==",     "Zm9=",              // non-zero bits under the padding
        "Zm9v\n",   "Zm 9v",    "Zm9v\r\n", "Zm-v",  // white space, URL-safe alphabet
        "Zm_v",     "Zm9v=",    "=Zm9",     "Zm9v\xC3\xA9",
    };
    for (Impl impl : implementations()) {
        for (const char* text : invalid)
            EXPECT_FALSE(base64::decode(QByteArray(text), impl).has_value()) << text;
    }
}

TEST(Base64, PaddingSplitAcrossPieces) {
    for (Impl impl : implementations()) {
        base64::Decoder decoder(impl);
        EXPECT_EQ(decoder.feed("Zm9vYg", 6), 6u);
        EXPECT_EQ(decoder.feed("=", 1), 1u);
        EXPECT_EQ(decoder.feed("=", 1), 1u);
        EXPECT_EQ(decoder.finish(), QByteArray("foob"));

        base64::Decoder incomplete(impl);
        EXPECT_EQ(incomplete.feed("Zm9vYg=", 7), 7u);
        // A lone '=' could still be followed by the second one, so feed accepts it and only finish
        // can tell that the group is incomplete.
        EXPECT_FALSE(incomplete.finish().has_value());

        base64::Decoder extra(impl);
        extra.feed("Zm9vYg==", 8);
        // Once the padding is complete a further '=' is a failure, unlike the quote above, which
        // merely stops the decoder.
        EXPECT_EQ(extra.feed("=", 1), 0u);
        EXPECT_TRUE(extra.failed());
        EXPECT_FALSE(extra.finish().has_value());

        base64::Decoder dataAfterPadding(impl);
        dataAfterPadding.feed("Zm8=", 4);
        dataAfterPadding.feed("Zm8=", 4);
        EXPECT_FALSE(dataAfterPadding.finish().has_value());
    }
}

TEST(Base64, RandomCorruptionAgreesBetweenImplementations) {
    if (!base64::avx2Available())
        GTEST_SKIP() << "no AVX2 on this CPU";
    std::mt19937_64 rng(5);
    // '@', '[', '`' and '{' are the direct neighbours of A-Z and a-z, where a range comparison
    // that is off by one would show.
    const char specials[] = {'=', '"', '\\', '\n', ' ', '-', '_', '\0', '\x80', '\xFF', '@', '[', '`', '{'};
    for (int round = 0; round < 3000; ++round) {
        QByteArray text = base64::encode(randomBytes(rng, rng() % 300));
        // With 0, 1 or 2 edits, about a third of the rounds keep the text intact, so agreement is
        // tested on valid input too.
        const int edits = static_cast<int>(rng() % 3);
        for (int e = 0; e < edits && !text.isEmpty(); ++e) {
            // The loop condition keeps an empty text away from this modulo, which would divide by
            // zero.
            const auto pos = static_cast<qsizetype>(rng() % static_cast<uint64_t>(text.size()));
            switch (rng() % 3) {
            case 0:
                text[pos] = specials[rng() % sizeof specials];
                break;
            case 1:
                text.remove(pos, 1);
                break;
            default:
                text.insert(pos, specials[rng() % sizeof specials]);
            }
        }
        const auto scalar = base64::decode(text, Impl::scalar);
        const auto avx2 = base64::decode(text, Impl::avx2);
        ASSERT_EQ(scalar, avx2) << text.constData();
        if (scalar) {
            ASSERT_EQ(base64::encode(*scalar), text); // strict: one encoding per byte string
        }
        base64::Decoder a(Impl::scalar), b(Impl::avx2);
        // The stopping position must match even for rejected texts, where comparing the two empty
        // results would not reveal a difference.
        ASSERT_EQ(a.feed(text.constData(), static_cast<std::size_t>(text.size())),
                  b.feed(text.constData(), static_cast<std::size_t>(text.size())));
    }
}
