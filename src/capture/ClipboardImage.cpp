#include "capture/ClipboardImage.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

std::optional<ClipboardImage> convertClipboardImage(const QByteArray& data, qint64 maximumPngBytes,
                                                    qint64 maximumPixels) {
    QBuffer input;
    input.setData(data);
    input.open(QIODevice::ReadOnly);
    QImageReader reader(&input);
    reader.setAutoTransform(false);
    // The allocation limit is Qt's own guard (in megabytes); the pixel budget below is ours and is
    // checked first, from the header alone.
    reader.setAllocationLimit(int(maximumPixels * 4 / (1024 * 1024)) + 1);

    const QSize declared = reader.size();
    if (!declared.isValid() || qint64(declared.width()) * declared.height() > maximumPixels)
        return std::nullopt;
    const bool isPng = reader.format() == "png";

    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;

    ClipboardImage result;
    result.size = image.size();
    if (isPng) {
        result.png = data;
    } else {
        QBuffer output(&result.png);
        output.open(QIODevice::WriteOnly);
        QImageWriter writer(&output, "png");
        if (!writer.write(image))
            return std::nullopt;
    }
    if (result.png.size() > maximumPngBytes)
        return std::nullopt;
    return result;
}
