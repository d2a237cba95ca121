// How long the main thread stalls while a 10 MB PNG clip is pasted and another program reads it back.
// The whole application (AppState over the real X11 backend) runs in this process. A 1 ms precise
// timer on the main thread records the gaps between its ticks: any work the event loop does in one
// piece shows up as a long gap. Each round:
//   - quiet: half a second with nothing happening (the machine's own noise);
//   - paste: the coordinator pastes the clip (writes it to the clipboard in its forms, the PNG file
//     included) and xclip, started from a thread of its own, reads it back as image/png; the round
//     ends when xclip has exited and its output is checked to be the clip's PNG.
// Once more at the end, xclip reads image/tiff: that form is made from the PNG only when a program
// asks for it, so its stall is expected to be larger and is shown apart (not the target).
// Prints per round the longest gap, the median over the rounds and `ratio paste_image_stall VALUE`: that
// median over 50 ms. Target: below 50 ms.

#include "AppBench.h"

#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QTimer>

namespace {

// A noisy image whose PNG is about 10 MB: noise does not compress, so the size follows the pixels.
QByteArray tenMegabytePng() {
    QImage image(1860, 1860, QImage::Format_RGB32);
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
    const QByteArray png = tenMegabytePng();
    const Clip clip = Clip::captured(QStringLiteral("Image 1860×1860"), ClipKind::image, png, {}, {},
                                     QStringLiteral("Image Viewer"));
    std::printf("clip: PNG of %.1f MB\n", double(png.size()) / 1e6);
    const QString readBack = bench.home.filePath(QStringLiteral("read-back"));

    Ticker ticker;
    // One paste read back as `type` by xclip; the longest gap, or -1 when the read-back failed.
    auto pasteAndRead = [&](const char* type, qint64* bytesRead) -> double {
        bench::Child reader;
        const int64_t deadline = bench::monotonicNanoseconds() + 60'000'000'000;
        const double gap =
            ticker.run([&] { return reader.finished.load() || bench::monotonicNanoseconds() > deadline; },
                       [&] {
                           bench.state->pasteCoordinator().paste(clip);
                           reader.start({"xclip", "-selection", "clipboard", "-o", "-t", type}, {},
                                        QFile::encodeName(readBack).toStdString());
                       });
        reader.stop();
        *bytesRead = QFileInfo(readBack).size();
        return reader.status == 0 ? gap : -1;
    };

    std::vector<double> stalls;
    std::vector<double> quiets;
    constexpr int rounds = 7;
    for (int round = 0; round < rounds; ++round) {
        const int64_t quietUntil = bench::monotonicNanoseconds() + 500'000'000;
        quiets.push_back(ticker.run([&] { return bench::monotonicNanoseconds() >= quietUntil; }));
        qint64 bytes = 0;
        const double stall = pasteAndRead("image/png", &bytes);
        QFile back(readBack);
        if (stall < 0 || !back.open(QIODevice::ReadOnly) || back.readAll() != png) {
            std::fprintf(stderr,
                         "paste_image_stall: round %d: xclip did not read the PNG back (%lld bytes)\n",
                         round + 1, static_cast<long long>(bytes));
            return 1;
        }
        stalls.push_back(stall);
        std::printf(
            "round %d: quiet 0.5 s: longest gap %.1f ms; paste and PNG read back: longest gap %.1f ms\n",
            round + 1, quiets.back(), stall);
        std::fflush(stdout);
    }
    qint64 tiffBytes = 0;
    double tiffStall = pasteAndRead("image/tiff", &tiffBytes);
    QFile tiff(readBack);
    if (tiffStall >= 0 && tiff.open(QIODevice::ReadOnly)) {
        const QByteArray magic = tiff.read(4);
        if (magic != QByteArray("II*\0", 4) && magic != QByteArray("MM\0*", 4))
            tiffStall = -1; // something else came back
    }
    ticker.timer.stop();

    const double median = bench::median(stalls);
    std::printf("longest main-thread stall while pasting and reading back as PNG: median %.1f ms, worst %.1f "
                "ms (target below 50 ms); while quiet: median %.1f ms\n",
                median, *std::max_element(stalls.begin(), stalls.end()), bench::median(quiets));
    if (tiffStall < 0)
        std::printf("read back as TIFF: failed (not the target)\n");
    else
        std::printf("read back as TIFF (%.1f MB, made from the PNG on request, so expected to be larger; not "
                    "the target): longest stall %.1f ms\n",
                    double(tiffBytes) / 1e6, tiffStall);
    bench::printRatio("paste_image_stall", median / 50.0);
    return median < 50.0 ? 0 : 1;
}
