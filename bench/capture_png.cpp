// Capture of a 10,000,000-byte PNG offered by another process, against `xclip -o` reading the same
// bytes, alternately in one run. The capture side is what a poll step does for such a copy: a read
// session on the real X11 backend, the transfer, the decode check and the clip's PNG data.
// Prints `ratio capture_png VALUE` (median capture / median xclip) and the peak memory of a capture.

#include "BenchSupport.h"

#include "capture/ClipboardReader.h"
#include "platform/ClipboardFormats.h"
#include "platform/x11/X11Platform.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>

using namespace bench;

namespace {

// Noise does not compress, so a square of it gives a PNG close to the limit.
QByteArray noisePng(qint64 targetBytes) {
    int side = 1800;
    for (;;) {
        QImage image(side, side, QImage::Format_RGB888);
        const QByteArray noise = randomBytes(size_t(image.sizeInBytes()), 7);
        std::memcpy(image.bits(), noise.constData(), size_t(noise.size()));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        writer.setCompression(1);
        writer.write(image);
        if (png.size() <= targetBytes)
            return png;
        side -= 20;
    }
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    std::optional<PlatformServices> platform = createX11Platform();
    if (!platform) {
        std::fprintf(stderr, "capture_png: needs an X11 display (bench/run starts one)\n");
        return 1;
    }

    QTemporaryDir dir;
    const QByteArray png = noisePng(ClipboardReader::maximumImageBytes);
    const QString pngPath = dir.filePath(QStringLiteral("noise.png"));
    {
        QFile file(pngPath);
        file.open(QIODevice::WriteOnly);
        file.write(png);
    }
    std::printf("capture_png: PNG of %lld bytes (%s)\n", static_cast<long long>(png.size()),
                qPrintable(QStringLiteral("%1\u00d7%1").arg(QImage::fromData(png).width())));

    QProcess owner;
    owner.start(QStringLiteral(CLIPBOARD_OWNER_PATH), {QStringLiteral("image/png=") + pngPath});
    owner.waitForReadyRead(10000);
    owner.readLine(); // "ready"

    ClipboardReader reader(*platform->fileTypes);
    constexpr int rounds = 7;
    std::vector<double> captureTimes, xclipTimes;
    int64_t peakAbove = 0;
    bool allCaptured = true;
    for (int round = 0; round < rounds; ++round) {
        const int64_t before = residentBytes();
        resetPeak();
        std::optional<Clip> clip;
        captureTimes.push_back(timed([&] {
            auto session = platform->pasteboard->beginReading(std::chrono::milliseconds(5000));
            clip = reader.read(*session, std::nullopt);
        }));
        peakAbove = std::max(peakAbove, peakResidentBytes() - before);
        allCaptured = allCaptured && clip && clip->imageData && clip->imageData->size() == png.size();
        clip.reset();

        xclipTimes.push_back(timed([&] {
            QProcess xclip;
            xclip.setStandardOutputFile(QProcess::nullDevice());
            xclip.start(QStringLiteral("xclip"),
                        {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                         QStringLiteral("-t"), QStringLiteral("image/png")});
            xclip.waitForFinished(30000);
        }));
    }
    owner.terminate();
    owner.waitForFinished(5000);

    const double capture = median(captureTimes);
    const double xclip = median(xclipTimes);
    std::printf("capture (read + decode check + PNG data) median %.1f ms, xclip -o median %.1f ms\n",
                capture * 1e3, xclip * 1e3);
    std::printf("every round captured the image: %s\n", allCaptured ? "yes" : "NO");
    std::printf("peak memory of a capture above the resident size before it: %.1f MiB\n",
                mebibytes(peakAbove));
    std::printf("ratio capture_png %.2f\n", capture / xclip);
    return allCaptured ? 0 : 1;
}
