// How long the main thread stalls while an image clip is pasted and another program reads it back.
// The whole application (AppState over the real X11 backend) runs in this process. A 1 ms precise
// timer on the main thread records the gaps between its ticks: any work the event loop does in one
// piece shows up as a long gap. Each round:
//   - quiet: half a second with nothing happening (the machine's own noise);
//   - paste: the coordinator writes the clip to the clipboard in its forms, the PNG file included (what
//     a paste does before its key, which no window is here to take), and xclip, started from a thread
//     of its own, reads it back; the round ends when xclip has exited and its output is checked.
// PNG rounds paste a 10 MB PNG and read image/png. TIFF rounds read image/tiff, which is made from the
// PNG on the main thread when a program asks for it: they paste the largest image offered as TIFF (one
// megapixel of noise) and check that a TIFF comes back; one more paste of the 10 MB PNG checks that
// TIFF is not offered for it (a request for it once stalled the main thread for a second and more).
// Prints per round the longest gap, the medians, and `ratio paste_image_stall VALUE`: the larger of
// the two medians over 50 ms. Target: below 50 ms.

#include "AppBench.h"

#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QTimer>

namespace {

// A noisy image: noise does not compress, so the PNG's size follows the pixels (1860² is about 10 MB).
QByteArray noisyPng(int side) {
    QImage image(side, side, QImage::Format_RGB32);
    QRandomGenerator random(11);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = random.generate() | 0xff000000u;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 90); // little compression effort: noise gains nothing from more
    return bytes;
}

bool isTiff(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray magic = file.read(4);
    return magic == QByteArray("II*\0", 4) || magic == QByteArray("MM\0*", 4);
}

// The 1 ms ticker: the longest gap between two ticks while a phase runs.
struct Ticker {
    QTimer timer;
    int64_t last = 0;
    int64_t longest = 0;
    std::function<bool()> done;
    QEventLoop* loop = nullptr;

    Ticker() {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
        timer.start();
    }
    void tick() {
        const int64_t now = bench::monotonicNanoseconds();
        if (last)
            longest = std::max(longest, now - last);
        last = now;
        if (loop && done && done())
            loop->quit();
    }
    // Runs the event loop until `finished`; the longest gap meanwhile, in milliseconds.
    double run(std::function<bool()> finished, const std::function<void()>& begin = {}) {
        QEventLoop phase;
        loop = &phase;
        done = std::move(finished);
        last = 0;
        longest = 0;
        if (begin)
            QTimer::singleShot(0, &phase, begin);
        phase.exec();
        loop = nullptr;
        done = nullptr;
        return double(longest) / 1e6;
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    bench::BenchApp bench;
    if (!bench.start("paste_image_stall", {}))
        return 1;
    const QByteArray png = noisyPng(1860);
    const Clip clip = Clip::captured(QStringLiteral("Image 1860×1860"), ClipKind::image, png, {}, {},
                                     QStringLiteral("Image Viewer"));
    const Clip tiffable = Clip::captured(QStringLiteral("Image 1000×1000"), ClipKind::image, noisyPng(1000),
                                         {}, {}, QStringLiteral("Image Viewer"));
    std::printf("clips: PNG of %.1f MB (read as PNG), PNG of %.1f MB (read as TIFF)\n",
                double(png.size()) / 1e6, double(tiffable.imageData->size()) / 1e6);
    const QString readBack = bench.home.filePath(QStringLiteral("read-back"));

    Ticker ticker;
    // One paste read back as `type` by xclip; the longest gap, or -1 when the read-back failed.
    auto pasteAndRead = [&](const Clip& pasted, const char* type, qint64* bytesRead) -> double {
        bench::Child reader;
        const int64_t deadline = bench::monotonicNanoseconds() + 60'000'000'000;
        const double gap =
            ticker.run([&] { return reader.finished.load() || bench::monotonicNanoseconds() > deadline; },
                       [&] {
                           bench.state->pasteCoordinator().writeClip(pasted);
                           reader.start({"xclip", "-selection", "clipboard", "-o", "-t", type}, {},
                                        QFile::encodeName(readBack).toStdString());
                       });
        reader.stop();
        *bytesRead = QFileInfo(readBack).size();
        return reader.status == 0 ? gap : -1;
    };

    std::vector<double> stalls;
    std::vector<double> tiffStalls;
    std::vector<double> quiets;
    constexpr int rounds = 7;
    for (int round = 0; round < rounds; ++round) {
        const int64_t quietUntil = bench::monotonicNanoseconds() + 500'000'000;
        quiets.push_back(ticker.run([&] { return bench::monotonicNanoseconds() >= quietUntil; }));
        qint64 bytes = 0;
        const double stall = pasteAndRead(clip, "image/png", &bytes);
        QFile back(readBack);
        if (stall < 0 || !back.open(QIODevice::ReadOnly) || back.readAll() != png) {
            std::fprintf(stderr,
                         "paste_image_stall: round %d: xclip did not read the PNG back (%lld bytes)\n",
                         round + 1, static_cast<long long>(bytes));
            return 1;
        }
        stalls.push_back(stall);
        const double tiffStall = pasteAndRead(tiffable, "image/tiff", &bytes);
        if (tiffStall < 0 || !isTiff(readBack)) {
            std::fprintf(stderr, "paste_image_stall: round %d: xclip did not read a TIFF back (%lld bytes)\n",
                         round + 1, static_cast<long long>(bytes));
            return 1;
        }
        tiffStalls.push_back(tiffStall);
        std::printf(
            "round %d: quiet 0.5 s: longest gap %.1f ms; 10 MB PNG read back: %.1f ms; 1 MP image read "
            "back as TIFF (%.1f MB): %.1f ms\n",
            round + 1, quiets.back(), stall, double(bytes) / 1e6, tiffStall);
        std::fflush(stdout);
    }
    // xclip ends without output (and with status 0) when the target is not offered.
    qint64 refusedBytes = 0;
    const double refusedStall = pasteAndRead(clip, "image/tiff", &refusedBytes);
    const bool tiffRefused = refusedStall >= 0 && refusedBytes == 0;
    ticker.timer.stop();

    const double median = bench::median(stalls);
    const double tiffMedian = bench::median(tiffStalls);
    std::printf(
        "longest main-thread stall while pasting and reading back: as PNG median %.1f ms (worst %.1f), "
        "as TIFF median %.1f ms (worst %.1f); target below 50 ms; while quiet: median %.1f ms\n",
        median, *std::max_element(stalls.begin(), stalls.end()), tiffMedian,
        *std::max_element(tiffStalls.begin(), tiffStalls.end()), bench::median(quiets));
    // What serving it would cost: the conversion a request for it would run on the main thread.
    const int64_t conversionStart = bench::monotonicNanoseconds();
    QByteArray tiff;
    {
        QBuffer out(&tiff);
        out.open(QIODevice::WriteOnly);
        QImage::fromData(png, "PNG").save(&out, "TIFF");
    }
    const double conversionMs = double(bench::monotonicNanoseconds() - conversionStart) / 1e6;
    std::printf("the 10 MB PNG asked for as TIFF: %s (longest stall %.1f ms; making its %.1f MB TIFF takes "
                "%.1f ms, which a request would once have stalled the main thread for)\n",
                tiffRefused ? "not offered, as it should be" : "served (it should not be offered)",
                refusedStall, double(tiff.size()) / 1e6, conversionMs);
    const double worse = std::max(median, tiffMedian);
    bench::printRatio("paste_image_stall", worse / 50.0);
    return worse < 50.0 && tiffRefused ? 0 : 1;
}
