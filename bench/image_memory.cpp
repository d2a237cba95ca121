// Whether the running application gives back the memory of large images once they have left the stack,
// and how much it holds while they are in. The real `vellumo` executable, its default stack of 20 clips,
// a window of another program in front and a tray host (as capture_memory): first 20 distinct texts
// (the text-only state), then ten distinct PNGs of about 4.9 MB each (noise, so they do not compress),
// each offered by its own clipboard owner in 256 KiB INCR chunks as GTK sends large data, then 2,000
// more texts, which push every image out of the stack. A step counts as done once the archive shows it
// (it is written after every change, and holds each image as Base64). Proportional set size
// (/proc/PID/smaps_rollup) is read once the application is idle after each step.
//
// Targets: with the images in, PSS at most the text-only state + 1.1 x the image bytes held; once they
// have left, within 5 MB of the text-only state. Prints `ratio image_memory_held VALUE` ((PSS with
// images - text-only) / image bytes; target 1.1 or less) and `ratio image_memory_after VALUE` ((PSS
// after - text-only) / 5 MB; target 1 or less). VELLUMO_COPIES sets the number of texts after the
// images (default 2000).

#include "BenchSupport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <deque>
#include <functional>
#include <memory>

#include <sys/stat.h>

using namespace bench;

namespace {

constexpr int stackSize = 20; // the default
constexpr int imageCount = 10;
constexpr qint64 incrChunk = 256 * 1024;

// A PNG of RGB noise: 1280 x 1276 pixels give about 4.9 MB that no compression takes away.
QByteArray noisePng(quint32 seed) {
    QImage image(1280, 1276, QImage::Format_RGB888);
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y)
        random.fillRange(reinterpret_cast<quint32*>(image.scanLine(y)), image.bytesPerLine() / 4);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.write(image);
    return png;
}

// Waits until `done` holds for the archive's size (it is replaced whole by every save).
bool waitForArchive(const QString& path, const std::function<bool(qint64)>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const QFileInfo info(path);
        if (info.exists() && done(info.size()))
            return true;
        QThread::msleep(20);
    }
    return false;
}

class Copier {
  public:
    // Offers the copy and waits until the application asked for `awaited`; false when it did not.
    bool copy(const QStringList& arguments, std::initializer_list<const char*> awaited) {
        auto owner = std::make_unique<QProcess>();
        owner->start(QStringLiteral(CLIPBOARD_OWNER_PATH),
                     QStringList{QStringLiteral("--log-requests")} + arguments);
        const bool asked = waitForLine(*owner, {"ready"}, 5000) && waitForLine(*owner, awaited, 10000);
        m_owners.push_back(std::move(owner));
        // Each exits once the next copy takes the clipboard.
        while (m_owners.size() > 4) {
            m_owners.front()->waitForFinished(2000);
            m_owners.pop_front();
        }
        return asked;
    }
    bool copyText(int i) {
        const QString text = QStringLiteral("distinct copy number %1 of the image memory run").arg(i);
        return copy({QStringLiteral("--window-name"), QStringLiteral("Document %1 - Editor").arg(i),
                     QStringLiteral("UTF8_STRING:=") + text, QStringLiteral("TEXT:=") + text,
                     QStringLiteral("STRING:=") + text, QStringLiteral("text/plain;charset=utf-8:=") + text,
                     QStringLiteral("text/plain:=") + text},
                    {"request UTF8_STRING", "request text/plain"});
    }
    bool copyImage(const QString& file) {
        return copy({QStringLiteral("--incr-chunk"), QString::number(incrChunk),
                     QStringLiteral("--window-name"), QStringLiteral("Picture - Viewer"),
                     QStringLiteral("image/png=") + file},
                    {"request image/png"});
    }
    void stop() {
        for (auto& owner : m_owners) {
            owner->terminate();
            owner->waitForFinished(2000);
        }
        m_owners.clear();
    }

  private:
    std::deque<std::unique_ptr<QProcess>> m_owners;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int copies =
        qEnvironmentVariableIsSet("VELLUMO_COPIES") ? qEnvironmentVariableIntValue("VELLUMO_COPIES") : 2000;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "image_memory: needs an X11 display (bench/run starts one)\n");
        return 1;
    }

    const ExecutableHome home({"images"});
    if (!home.ok) {
        std::fprintf(stderr, "image_memory: no temporary home\n");
        return 1;
    }
    const QString archive = home.archive();

    QStringList imageFiles;
    qint64 imageBytes = 0;
    for (int i = 0; i < imageCount; ++i) {
        const QByteArray png = noisePng(quint32(1000 + i));
        const QString path = home.path(QStringLiteral("images/%1.png").arg(i));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size()) {
            std::fprintf(stderr, "image_memory: cannot write %s\n", qPrintable(path));
            return 1;
        }
        imageFiles.append(path);
        imageBytes += png.size();
    }

    CopyingDesktop desktop;
    if (!desktop.start(QStringLiteral(VELLUMO_PATH), home, "image_memory"))
        return 1;
    const qint64 pid = desktop.vellumo.processId();
    // Idle: the save after the last change has ended and whatever was freed on the way is freed.
    // Pss_Anon beside it: the process's own memory, which the pages of shared libraries that other
    // processes on a shared machine map and unmap do not move.
    struct Pss {
        qint64 all = 0;
        qint64 anonymous = 0;
    };
    const auto settledPss = [&] {
        QThread::msleep(1500);
        return Pss{processMemoryBytes(pid, "smaps_rollup", "Pss"),
                   processMemoryBytes(pid, "smaps_rollup", "Pss_Anon")};
    };

    Copier copier;
    int missed = 0;
    for (int i = 0; i < stackSize; ++i)
        missed += copier.copyText(i) ? 0 : 1;
    if (!waitForArchive(
            archive, [](qint64) { return true; }, 10000))
        ++missed;
    const Pss textOnly = settledPss();

    // Base64 takes 4 bytes for every 3: the archive holds an image once it has grown by that much.
    const qint64 base64Bytes = imageBytes / imageCount * 4 / 3;
    for (int i = 0; i < imageCount; ++i) {
        if (!copier.copyImage(imageFiles[i]) ||
            !waitForArchive(
                archive, [&](qint64 size) { return size > (i + 1) * base64Bytes; }, 30000))
            ++missed;
    }
    const Pss withImages = settledPss();

    for (int i = 0; i < copies; ++i)
        missed += copier.copyText(stackSize + i) ? 0 : 1;
    if (!waitForArchive(
            archive, [&](qint64 size) { return size < base64Bytes; }, 30000))
        ++missed;
    const Pss after = settledPss();

    desktop.stopVellumo();
    copier.stop();
    desktop.stopOthers();

    std::printf("%d texts, %d PNGs of %.2f MB (%.1f MB held), %d more texts; %d steps missed\n", stackSize,
                imageCount, mebibytes(imageBytes / imageCount), mebibytes(imageBytes), copies, missed);
    const auto report = [&](const char* name, qint64 Pss::*field) {
        const qint64 base = textOnly.*field;
        std::printf(
            "%s: text-only %.1f MB; with the images %.1f MB (+%.1f MB = %.3f x the image bytes); after "
            "they left %.1f MB (%+.1f MB)\n",
            name, mebibytes(base), mebibytes(withImages.*field), mebibytes(withImages.*field - base),
            double(withImages.*field - base) / double(imageBytes), mebibytes(after.*field),
            mebibytes(after.*field - base));
    };
    report("PSS", &Pss::all);
    report("PSS anonymous", &Pss::anonymous);
    std::printf(
        "targets: with the images at most 1.1 x the image bytes above text-only; after, within 5 MB\n");
    printRatio("image_memory_held", double(withImages.all - textOnly.all) / double(imageBytes));
    printRatio("image_memory_after", mebibytes(after.all - textOnly.all) / 5.0);
    return missed == 0 ? 0 : 1;
}
