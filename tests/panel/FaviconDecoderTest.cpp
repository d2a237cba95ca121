#include "panel/FaviconDecoder.h"
#include "panel/support/IconBytes.h"

#include <QImageReader>
#include <QtEndian>

#include <sys/resource.h>

#include <optional>

#include <gtest/gtest.h>

namespace {

quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= uchar(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG chunk whose length field says `claimedLength` (the data's own length when not given).
QByteArray pngChunk(const char* type, const QByteArray& data, std::optional<quint32> claimedLength = {}) {
    QByteArray chunk(4, '\0');
    qToBigEndian<quint32>(claimedLength.value_or(quint32(data.size())), chunk.data());
    const QByteArray typed = type + data;
    QByteArray crc(4, '\0');
    qToBigEndian(crc32(typed), crc.data());
    return chunk + typed + crc;
}

// A PNG whose header declares `width` x `height` and holds no pixels at all.
QByteArray pngHeaderOnly(quint32 width, quint32 height) {
    QByteArray fields(13, '\0');
    qToBigEndian(width, fields.data());
    qToBigEndian(height, fields.data() + 4);
    fields[8] = 8; // bits per channel
    fields[9] = 6; // RGBA
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", fields);
}

// `png` with `chunk` just before its closing IEND chunk (the last 12 bytes).
QByteArray withChunkBeforeEnd(QByteArray png, const QByteArray& chunk) {
    return png.insert(png.size() - 12, chunk);
}

// The most memory this process has held at once so far, in kilobytes.
long peakResidentKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

TEST(FaviconDecoder, QtReadsTheIconFormats) {
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    EXPECT_TRUE(formats.contains("ico"));
    EXPECT_TRUE(formats.contains("png"));
}

TEST(FaviconDecoder, ScalesDownOnceAndPicksTheIcoEntryThatCoversTheCachedSize) {
    struct Case {
        const char* name;
        QByteArray bytes;
        QSize size;
        QColor color;
    };
    const QList<Case> cases{
        {"large PNG, aspect kept", pngBytes({128, 64}, Qt::red), {36, 18}, Qt::red},
        {"small PNG is not enlarged", pngBytes({16, 16}, Qt::red), {16, 16}, Qt::red},
        {"long thin PNG keeps a pixel across", pngBytes({2000, 1}, Qt::red), {36, 1}, Qt::red},
        {"ICO written by Qt", encodedImage(filledImage({32, 32}, Qt::blue), "ico"), {32, 32}, Qt::blue},
        {"ICO: smallest entry at least 36",
         icoBytes({{16, Qt::red}, {256, Qt::blue}, {48, Qt::green}}),
         {36, 36},
         Qt::green},
        {"ICO: all entries small, the largest",
         icoBytes({{24, Qt::green}, {16, Qt::red}}),
         {24, 24},
         Qt::green},
        {"PNG padded to the limit", paddedPng(maximumFaviconBytes), {16, 16}, Qt::red},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QImage> icon = decodeFavicon(c.bytes);
        ASSERT_TRUE(icon.has_value());
        EXPECT_EQ(icon->size(), c.size);
        EXPECT_EQ(icon->pixelColor(0, 0), c.color);
    }
}

TEST(FaviconDecoder, RefusesWhatIsNotABoundedIcon) {
    const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>"
                           "<rect width='16' height='16' fill='red'/></svg>";
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[]{
        {"empty", {}},
        {"HTML page", "<!doctype html><html><body>Not an icon</body></html>"},
        {"SVG: a format icons are not decoded from", svg},
        {"one byte over the limit", paddedPng(maximumFaviconBytes + 1)},
        {"PNG declaring 100000 x 100000", pngHeaderOnly(100'000, 100'000)},
        {"PNG declaring 4096 x 4096", pngHeaderOnly(4096, 4096)},
        {"PNG cut after its header", pngBytes({16, 16}).left(40)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decodeFavicon(c.bytes).has_value());
    }
}

// A PNG decoder allocates what a chunk's length field claims before reading the chunk, and inflates a
// compressed chunk to whatever it holds: a 374-byte icon whose text chunk claimed 980,903,461 bytes
// took a gigabyte. Such chunks never reach the decoder: the icon is refused when a chunk claims more
// than the file holds, and drawn without its text when the text is merely large once inflated.
TEST(FaviconDecoder, ChunksThatClaimOrInflateToMoreThanTheFileHoldsCostNoMemory) {
    const QByteArray icon = pngBytes({64, 48}, Qt::red);
    const QByteArray lyingText = withChunkBeforeEnd(icon, pngChunk("tEXt",
                                                                   QByteArray("date:create\0"
                                                                              "2026-12-15",
                                                                              22),
                                                                   980'903'461));
    // 128 MiB of text compressed to about 128 KiB; qCompress puts the length in front of the stream.
    const QByteArray bomb = QByteArray("Comment\0\0", 9) + qCompress(QByteArray(128 << 20, 'a'), 9).mid(4);
    const struct {
        const char* name;
        QByteArray bytes;
        bool decodes;
    } cases[]{
        {"text chunk claiming 980,903,461 bytes", lyingText, false},
        {"the same as the entry of an ICO", icoOfPngs({{64, lyingText}}), false},
        {"compressed text inflating to 128 MiB", withChunkBeforeEnd(icon, pngChunk("zTXt", bomb)), true},
        {"the same, international text",
         withChunkBeforeEnd(icon, pngChunk("iTXt", QByteArray("Comment\0\1\0", 10) + "\0\0" + bomb.mid(9))),
         true},
    };
    ASSERT_LT(lyingText.size(), 400);
    const long before = peakResidentKilobytes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QImage> decoded = decodeFavicon(c.bytes);
        EXPECT_EQ(decoded.has_value(), c.decodes);
        if (decoded) {
            EXPECT_EQ(decoded->size(), QSize(36, 27));
        }
    }
    EXPECT_LT(peakResidentKilobytes() - before, 64 * 1024) << "kilobytes more at the peak";
}
