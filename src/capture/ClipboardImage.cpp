#include "capture/ClipboardImage.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QString>

namespace {

using Clock = std::chrono::steady_clock;

// A buffer whose reads and writes fail once the deadline has passed. Qt's image handlers read and
// write through their device piece by piece, so a failing device ends a decode or an encode that is
// under way, where nothing else could interrupt it.
class DeadlineBuffer final : public QBuffer {
  public:
    DeadlineBuffer(QByteArray* bytes, Clock::time_point deadline) : QBuffer(bytes), m_deadline(deadline) {}

  protected:
    qint64 readData(char* data, qint64 maxSize) override {
        return Clock::now() >= m_deadline ? -1 : QBuffer::readData(data, maxSize);
    }
    qint64 writeData(const char* data, qint64 size) override {
        return Clock::now() >= m_deadline ? -1 : QBuffer::writeData(data, size);
    }

  private:
    Clock::time_point m_deadline;
};

} // namespace

QByteArrayView imageFormatForType(const QString& type) {
    if (type == QLatin1String("image/png"))
        return "png";
    if (type == QLatin1String("image/tiff"))
        return "tiff";
    return {};
}

std::optional<ClipboardImage> convertClipboardImage(QByteArray data, QByteArrayView format,
                                                    qint64 maximumPngBytes, Clock::time_point deadline,
                                                    qint64 maximumPixels) {
    if (format != "png" && format != "tiff")
        return std::nullopt;
    QByteArray input = data; // shared, not copied
    DeadlineBuffer inputDevice(&input, deadline);
    inputDevice.open(QIODevice::ReadOnly);
    QImageReader reader(&inputDevice, format.toByteArray());
    // Only the decoder of the type read: Qt would otherwise try others when this one fails.
    reader.setAutoDetectImageFormat(false);
    reader.setAutoTransform(false);
    // Qt's own guard (in megabytes), for what the header check below cannot see: a decoder that
    // allocates more than the pixels themselves (16 bits a channel, say) is refused too.
    reader.setAllocationLimit(int(maximumPixels * 4 / (1024 * 1024)) + 1);

    const QSize declared = reader.size();
    if (!declared.isValid() || qint64(declared.width()) * declared.height() > maximumPixels)
        return std::nullopt;

    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    inputDevice.close();
    input = QByteArray(); // the only holder of the bytes from here on is `data`

    ClipboardImage result;
    result.size = image.size();
    if (format == "png") {
        image = QImage(); // its pixels are not needed: 6.5 MB for a 4.9 MB PNG of noise
        result.png = std::move(data);
    } else {
        DeadlineBuffer output(&result.png, deadline);
        output.open(QIODevice::WriteOnly);
        QImageWriter writer(&output, "png");
        if (!writer.write(image))
            return std::nullopt;
    }
    if (result.png.size() > maximumPngBytes)
        return std::nullopt;
    // The stack keeps these bytes for as long as the clip lives: not the room a transfer or an
    // encoder grew them into (a QByteArray grows to the next power of two, 8 MiB for a 4.9 MB PNG).
    // Unshared, this is a realloc that shrinks in place; shared, it would copy, so the caller hands
    // the bytes over.
    if (result.png.isDetached())
        result.png.squeeze();
    return result;
}
