#include "panel/FaviconDecoder.h"

#include <QBuffer>
#include <QImageReader>
#include <QSize>

#include <algorithm>
#include <array>

namespace {

// Only the decoders icons are served in. Sniffing among every plugin Qt has would hand bytes from any
// web server to decoders that nothing here needs (SVG, TIFF, TGA...), some of which recognise almost
// any input.
constexpr std::array<const char*, 6> iconFormats{"png", "ico", "gif", "jpeg", "bmp", "webp"};

// An ICO directory can claim up to 65,535 entries; looking at more than this many is not worth it.
constexpr int maximumIcoEntries = 64;

bool fitsPixelLimit(QSize size) {
    return size.isValid() && !size.isEmpty() && qint64(size.width()) * size.height() <= maximumFaviconPixels;
}

// Of the sizes an ICO offers, the smallest that is at least faviconCachedSide on its longer side (so
// scaling only goes down), else the largest. Entries whose size is out of bounds are skipped.
int bestIcoEntry(QImageReader& reader) {
    const int count = std::min(reader.imageCount(), maximumIcoEntries);
    int best = -1;
    int bestSide = 0;
    for (int i = 0; i < count; ++i) {
        if (!reader.jumpToImage(i))
            break;
        const QSize size = reader.size();
        if (!fitsPixelLimit(size))
            continue;
        const int side = std::max(size.width(), size.height());
        const bool covers = side >= faviconCachedSide;
        const bool bestCovers = bestSide >= faviconCachedSide;
        if (best < 0 || (covers && (!bestCovers || side < bestSide)) ||
            (!covers && !bestCovers && side > bestSide)) {
            best = i;
            bestSide = side;
        }
    }
    return best;
}

QImage scaledToCachedSide(const QImage& image) {
    const int side = std::max(image.width(), image.height());
    if (side <= faviconCachedSide)
        return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // At least one pixel across: a very long, thin icon would otherwise round to an empty image.
    const int width = std::max(1, int(qint64(image.width()) * faviconCachedSide / side));
    const int height = std::max(1, int(qint64(image.height()) * faviconCachedSide / side));
    return image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

std::optional<QImage> decodeFavicon(const QByteArray& bytes) {
    if (bytes.isEmpty() || bytes.size() > maximumFaviconBytes)
        return std::nullopt;
    QByteArray input = bytes; // shared, not copied
    QBuffer device(&input);
    device.open(QIODevice::ReadOnly);

    for (const char* format : iconFormats) {
        device.seek(0);
        QImageReader reader(&device, format);
        reader.setAutoDetectImageFormat(false);
        if (!reader.canRead())
            continue;
        // Qt's own guard (in megabytes) for decoders that allocate more than the declared pixels.
        reader.setAllocationLimit(int(maximumFaviconPixels * 4 / (1024 * 1024)) + 1);
        if (qstrcmp(format, "ico") == 0 && reader.imageCount() > 1) {
            const int entry = bestIcoEntry(reader);
            if (entry < 0 || !reader.jumpToImage(entry))
                return std::nullopt;
        }
        if (!fitsPixelLimit(reader.size()))
            return std::nullopt;
        QImage image;
        if (!reader.read(&image) || image.isNull() || !fitsPixelLimit(image.size()))
            return std::nullopt;
        return scaledToCachedSide(image);
    }
    return std::nullopt;
}
