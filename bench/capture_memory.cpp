// Whether the running application keeps its memory flat over many copies: 2,000 distinct texts copied
// one after another, each by its own clipboard owner (the test suite's, offering text as GTK does and
// naming its window), while a window of another program is in front and a tray host shows the icon
// (without one the icon is never drawn, and what drawing it costs would not show). The real `vellumo`
// executable captures them with its default stack size. A copy counts as captured once the owner has been
// asked for its text (any of its text targets). Resident memory is read after 200 copies, once every cache
// that fills on first use has filled, and again at the end; the growth between the two is what the copies
// cost. Target: growth below 0.5 MB. Prints `ratio capture_memory VALUE` (growth / 0.5 MB). VELLUMO_COPIES
// sets the number of copies (default 2000).

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <deque>
#include <memory>

#include <sys/stat.h>

using namespace bench;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int copies =
        qEnvironmentVariableIsSet("VELLUMO_COPIES") ? qEnvironmentVariableIntValue("VELLUMO_COPIES") : 2000;
    constexpr int warmUp = 200;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "capture_memory: needs an X11 display (bench/run starts one)\n");
        return 1;
    }

    const ExecutableHome home;
    if (!home.ok) {
        std::fprintf(stderr, "capture_memory: no temporary home\n");
        return 1;
    }

    // A tray host (unless one runs already: then this one cannot take the tray and exits), and the
    // application in front when the copies are made.
    CopyingDesktop desktop;
    if (!desktop.start(QStringLiteral(VELLUMO_PATH), home, "capture_memory"))
        return 1;
    const qint64 pid = desktop.vellumo.processId();

    const qint64 atStart = processMemoryBytes(pid, "status", "VmRSS");
    qint64 afterWarmUp = atStart;
    int missed = 0;
    std::deque<std::unique_ptr<QProcess>> owners; // each exits once the next copy takes the clipboard
    for (int i = 0; i < copies; ++i) {
        const QString text = QStringLiteral("distinct copy number %1 of the memory run").arg(i);
        auto owner = std::make_unique<QProcess>();
        owner->start(QStringLiteral(CLIPBOARD_OWNER_PATH),
                     {QStringLiteral("--log-requests"), QStringLiteral("--window-name"),
                      QStringLiteral("Document %1 - Editor").arg(i), QStringLiteral("UTF8_STRING:=") + text,
                      QStringLiteral("COMPOUND_TEXT:=") + text, QStringLiteral("TEXT:=") + text,
                      QStringLiteral("STRING:=") + text, QStringLiteral("text/plain;charset=utf-8:=") + text,
                      QStringLiteral("text/plain:=") + text,
                      QStringLiteral("text/html:=<b>") + text + QStringLiteral("</b>")});
        if (!waitForLine(*owner, {"ready"}, 5000) ||
            !waitForLine(*owner, {"request UTF8_STRING", "request text/plain"}, 5000))
            ++missed;
        owners.push_back(std::move(owner));
        while (owners.size() > 4) {
            owners.front()->waitForFinished(2000);
            owners.pop_front();
        }
        if (i + 1 == warmUp) {
            QThread::msleep(500); // the archive written after the last copy
            afterWarmUp = processMemoryBytes(pid, "status", "VmRSS");
        }
    }
    QThread::msleep(500);
    const qint64 atEnd = processMemoryBytes(pid, "status", "VmRSS");

    desktop.stopVellumo();
    for (auto& owner : owners) {
        owner->terminate();
        owner->waitForFinished(2000);
    }
    desktop.stopOthers();

    const double growth = mebibytes(atEnd - afterWarmUp);
    std::printf("%d copies (%d not asked for their text): vellumo's resident memory %.1f MB at the start, "
                "%.1f MB after %d copies, %.1f MB at the end\n",
                copies, missed, mebibytes(atStart), mebibytes(afterWarmUp), warmUp, mebibytes(atEnd));
    std::printf("growth over the last %d copies: %.2f MB = %.2f KB a copy (target: below 0.5 MB)\n",
                copies - warmUp, growth, 1024.0 * growth / std::max(1, copies - warmUp));
    printRatio("capture_memory", growth / 0.5);
    return missed == 0 ? 0 : 1;
}
