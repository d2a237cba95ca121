#include "panel/FaviconDecoder.h"

#include <QBuffer>
#include <QByteArrayView>
#include <QImageReader>
#include <QSize>
#include <QtEndian>

#include <algorithm>
#include <array>

namespace {

// The decoders icons are served in besides PNG and ICO, which are recognised by their bytes below.
// Sniffing among every plugin Qt has would hand bytes from any web server to decoders that nothing
// here needs (SVG, TIFF, TGA...), some of which recognise almost any input.
constexpr std::array<const char*, 4> otherIconFormats{"gif", "jpeg", "bmp", "webp"};

// An ICO directory can claim up to 65,535 entries; real ones hold a handful.
constexpr int maximumIcoEntries = 64;

constexpr std::array<quint16, 6> bmpBitDepths{1, 4, 8, 16, 24, 32};

constexpr QByteArrayView pngSignature("\x89PNG\r\n\x1a\n", 8);

// Of a PNG's ancillary chunks only those that change how the icon looks reach the decoder, each no
// longer than the largest the PNG format allows (a transparency table of 256 entries). Every other
// ancillary chunk (text, ICC profiles, EXIF, animation, private chunks) is left out: libpng allocates
// what a chunk's length field claims before it reads the chunk, with Qt lifting libpng's own cap,
// so a 374-byte icon whose text chunk claimed 980,903,461 bytes cost a gigabyte and 6.6 seconds;
// and compressed ones (zTXt, iTXt, iCCP) inflate to a thousand times their size.
constexpr std::array<QByteArrayView, 4> keptAncillaryChunks{"tRNS", "gAMA", "cHRM", "sRGB"};
constexpr quint32 maximumKeptAncillaryBytes = 256;
constexpr std::array<QByteArrayView, 4> criticalChunks{"IHDR", "PLTE", "IDAT", "IEND"};

bool fitsPixelLimit(QSize size) {
    return size.isValid() && !size.isEmpty() && qint64(size.width()) * size.height() <= maximumFaviconPixels;
}

quint32 bigEndian32(QByteArrayView bytes, qsizetype at) {
    return qFromBigEndian<quint32>(bytes.data() + at);
}

quint32 littleEndian32(QByteArrayView bytes, qsizetype at) {
    return qFromLittleEndian<quint32>(bytes.data() + at);
}

quint16 littleEndian16(QByteArrayView bytes, qsizetype at) {
    return qFromLittleEndian<quint16>(bytes.data() + at);
}

bool isChunkType(QByteArrayView type) {
    return std::all_of(type.begin(), type.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

template <std::size_t N> bool isOneOf(QByteArrayView type, const std::array<QByteArrayView, N>& types) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

// A PNG file as the decoder gets it, and the size its header declares.
struct CheckedImage {
    QByteArray bytes;
    QSize size;
};

// Walks a PNG's chunk list: nothing unless every chunk lies within the bytes there are, IHDR comes
// first and declares a size within the pixel limit, the only critical chunks are the standard ones
// and IEND ends the list. What is returned holds the critical chunks and the kept ancillary ones.
std::optional<CheckedImage> checkedPng(QByteArrayView bytes) {
    if (!bytes.startsWith(pngSignature))
        return std::nullopt;
    CheckedImage png{QByteArray(pngSignature.data(), pngSignature.size()), QSize()};
    for (qsizetype at = pngSignature.size();;) {
        if (bytes.size() - at < 12)
            return std::nullopt; // cut short before IEND
        const quint32 length = bigEndian32(bytes, at);
        if (length > quint64(bytes.size() - at - 12))
            return std::nullopt; // claims more than the file holds
        const QByteArrayView type = bytes.sliced(at + 4, 4);
        const QByteArrayView chunk = bytes.sliced(at, 12 + length);
        at += chunk.size();
        if (!isChunkType(type))
            return std::nullopt;
        if (png.size.isValid() == (type == "IHDR"))
            return std::nullopt; // IHDR first, and once
        if (type == "IHDR") {
            if (length != 13)
                return std::nullopt;
            const quint32 width = bigEndian32(chunk, 8);
            const quint32 height = bigEndian32(chunk, 12);
            if (width > maximumFaviconPixels || height > maximumFaviconPixels)
                return std::nullopt; // also keeps them within an int
            png.size = QSize(int(width), int(height));
            if (!fitsPixelLimit(png.size))
                return std::nullopt;
        }
        const bool ancillary = type[0] >= 'a';
        if (!ancillary && !isOneOf(type, criticalChunks))
            return std::nullopt; // a decoder must refuse it anyway
        if (ancillary && !isOneOf(type, keptAncillaryChunks))
            continue;
        if (ancillary && length > maximumKeptAncillaryBytes)
            return std::nullopt;
        png.bytes.append(chunk.data(), chunk.size());
        if (type == "IEND")
            return png; // what follows is not part of the image
    }
}

// An ICO entry (a PNG, or a BMP without its file header), with the size its own header declares.
struct IcoEntry {
    QByteArrayView directoryEntry; // its 16 bytes in the directory
    QByteArrayView data;
    std::optional<CheckedImage> png;
    QSize size;
};

// The size a BMP icon entry's header declares, when the header is whole and the pixels it declares
// fit the entry. Its height counts the colour rows and the mask rows together.
std::optional<QSize> bmpEntrySize(QByteArrayView data) {
    if (data.size() < 40)
        return std::nullopt;
    const quint32 headerBytes = littleEndian32(data, 0);
    const qint32 width = qint32(littleEndian32(data, 4));
    const qint32 doubledHeight = qint32(littleEndian32(data, 8));
    const quint16 bitsPerPixel = littleEndian16(data, 14);
    const QSize size(width, doubledHeight / 2);
    if (headerBytes < 40 || headerBytes > quint32(data.size()) || width <= 0 || doubledHeight <= 0 ||
        !fitsPixelLimit(size) ||
        std::find(bmpBitDepths.begin(), bmpBitDepths.end(), bitsPerPixel) == bmpBitDepths.end())
        return std::nullopt;
    const qint64 paletteBytes = bitsPerPixel <= 8 ? (qint64(1) << bitsPerPixel) * 4 : 0;
    const qint64 rowBytes = (qint64(width) * bitsPerPixel + 31) / 32 * 4;
    if (headerBytes + paletteBytes + rowBytes * size.height() > data.size())
        return std::nullopt;
    return size;
}

// The entries of an ICO file's directory whose data lies within the file and whose own header is
// sound. Nothing when the bytes are not an ICO directory.
std::optional<QList<IcoEntry>> icoEntries(QByteArrayView bytes) {
    if (bytes.size() < 6 || littleEndian16(bytes, 0) != 0 || littleEndian16(bytes, 2) != 1)
        return std::nullopt;
    const int count = littleEndian16(bytes, 4);
    if (count == 0 || count > maximumIcoEntries || bytes.size() < 6 + 16 * count)
        return std::nullopt;
    QList<IcoEntry> entries;
    for (int i = 0; i < count; ++i) {
        const QByteArrayView directoryEntry = bytes.sliced(6 + 16 * i, 16);
        const quint32 length = littleEndian32(directoryEntry, 8);
        const quint32 offset = littleEndian32(directoryEntry, 12);
        if (offset > quint64(bytes.size()) || length > quint64(bytes.size()) - offset)
            continue;
        IcoEntry entry{directoryEntry, bytes.sliced(offset, length), std::nullopt, QSize()};
        if (entry.data.startsWith(pngSignature)) {
            entry.png = checkedPng(entry.data);
            if (!entry.png)
                continue;
            entry.size = entry.png->size;
        } else if (const std::optional<QSize> size = bmpEntrySize(entry.data)) {
            entry.size = *size;
        } else {
            continue;
        }
        entries.append(entry);
    }
    return entries;
}

// The smallest entry that is at least faviconCachedSide on its longer side (so scaling only goes
// down), else the largest.
const IcoEntry* bestIcoEntry(const QList<IcoEntry>& entries) {
    const IcoEntry* best = nullptr;
    int bestSide = 0;
    for (const IcoEntry& entry : entries) {
        const int side = std::max(entry.size.width(), entry.size.height());
        const bool covers = side >= faviconCachedSide;
        const bool bestCovers = bestSide >= faviconCachedSide;
        if (!best || (covers && (!bestCovers || side < bestSide)) ||
            (!covers && !bestCovers && side > bestSide)) {
            best = &entry;
            bestSide = side;
        }
    }
    return best;
}

// An ICO file holding `entry` alone, so that the ICO decoder never reads the other entries.
QByteArray singleEntryIco(const IcoEntry& entry) {
    QByteArray ico(6, '\0');
    qToLittleEndian<quint16>(1, ico.data() + 2);
    qToLittleEndian<quint16>(1, ico.data() + 4);
    ico.append(entry.directoryEntry.data(), entry.directoryEntry.size());
    qToLittleEndian<quint32>(quint32(ico.size()), ico.data() + 6 + 12);
    ico.append(entry.data.data(), entry.data.size());
    return ico;
}

// The size an image of `size` is kept at: within faviconCachedSide, aspect kept, at least a pixel
// across (a very long, thin icon would otherwise round to an empty image).
QSize cachedSize(QSize size) {
    const int side = std::max(size.width(), size.height());
    if (side <= faviconCachedSide)
        return size;
    return QSize(std::max(1, int(qint64(size.width()) * faviconCachedSide / side)),
                 std::max(1, int(qint64(size.height()) * faviconCachedSide / side)));
}

// Reads the image of `bytes` in `format`: nothing when its declared size is out of bounds or it does
// not decode. A large image is decoded at the size it is kept at, where the decoder can (PNG and
// JPEG skip the full-size image), and scaled by the reader otherwise.
std::optional<QImage> read(QByteArray bytes, const char* format) {
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    QImageReader reader(&device, format);
    reader.setAutoDetectImageFormat(false);
    if (!reader.canRead())
        return std::nullopt;
    // Qt's own guard (in megabytes) for decoders that allocate more than the declared pixels.
    reader.setAllocationLimit(int(maximumFaviconPixels * 4 / (1024 * 1024)) + 1);
    const QSize declared = reader.size();
    if (!fitsPixelLimit(declared))
        return std::nullopt;
    if (cachedSize(declared) != declared)
        reader.setScaledSize(cachedSize(declared));
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    // A decoder whose image differs from what its header said is scaled here all the same.
    if (cachedSize(image.size()) != image.size())
        image = image.scaled(cachedSize(image.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

std::optional<QImage> decodeFavicon(const QByteArray& bytes) {
    if (bytes.isEmpty() || bytes.size() > maximumFaviconBytes)
        return std::nullopt;
    if (bytes.startsWith(pngSignature)) {
        const std::optional<CheckedImage> png = checkedPng(bytes);
        return png ? read(png->bytes, "png") : std::nullopt;
    }
    if (const std::optional<QList<IcoEntry>> entries = icoEntries(bytes)) {
        const IcoEntry* entry = bestIcoEntry(*entries);
        if (!entry)
            return std::nullopt;
        return entry->png ? read(entry->png->bytes, "png") : read(singleEntryIco(*entry), "ico");
    }
    for (const char* format : otherIconFormats) {
        if (std::optional<QImage> image = read(bytes, format))
            return image;
    }
    return std::nullopt;
}
