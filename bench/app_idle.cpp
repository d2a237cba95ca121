// What the running application costs while nothing happens: the real `vellumo` executable, with a
// tray host, once with an empty stack and once with 20 text clips in its archive. After it has
// settled: resident memory (VmRSS, the figure held against the target; PSS, which splits shared
// library pages among the processes that map them and so depends on what else runs: this benchmark
// is a Qt program too), then its CPU over 60 idle seconds (VELLUMO_IDLE_SECONDS to change) as a
// percentage of one core, from the per-thread run times in /proc/<pid>/task/*/schedstat (nanoseconds),
// and its wake-ups a minute (voluntary context switches of every thread), beside the figures measured
// before the timers that woke it went. Each run is a first start: the welcome window stays open.
// Left: one wake-up of the main thread 30 s after the last icon was drawn (Qt's pixmap cache tidies
// itself once; its timer stops when nothing is left to tidy), and the end of Qt's pooled threads 30 s
// after their last task (a thread that ends takes its own count with it). Neither comes back while
// nothing happens.
// Targets: below 40 MiB and below 0.1 %. Prints `ratio app_idle VALUE`: RSS with 20 clips over 40 MiB.
//
// The two runs follow each other rather than overlap, so that they neither share pages nor wake each
// other. Each has private XDG config, data and runtime folders (its own single-instance lock). A tray
// host is started when none runs.

#include "BenchSupport.h"

#include "model/ClipPersistence.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QThread>

#include <ctime>
#include <sys/stat.h>

namespace {

constexpr double mebibyte = 1024.0 * 1024.0;

double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

int threadCount(qint64 pid) {
    return int(
        QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// QProcess learns of an exit from its event loop, which does not run while this program sleeps.
bool hasExited(QProcess& process) {
    return process.state() == QProcess::NotRunning || process.waitForFinished(0);
}

struct Figures {
    int64_t rss = -1, pss = -1, privateBytes = -1, rssAfter = -1;
    double cpuPercent = -1, cpuSeconds = 0, wallSeconds = 0, wakeUpsPerMinute = -1;
    int threads = 0;
};

std::optional<Figures> measure(int clips, int settleSeconds, int idleSeconds) {
    const bench::ExecutableHome home;
    if (!home.ok)
        return std::nullopt;
    if (clips > 0)
        ClipPersistence(home.path(QStringLiteral("data/Vellumo"))).save(bench::makeStack(0, 0, clips));

    QProcess app;
    if (!bench::startVellumo(app, QStringLiteral(VELLUMO_PATH), home, "app_idle"))
        return std::nullopt;
    const qint64 pid = app.processId();

    QThread::sleep(unsigned(settleSeconds));
    if (hasExited(app)) {
        std::fprintf(stderr, "app_idle: vellumo exited during start-up\n");
        return std::nullopt;
    }
    Figures f;
    f.rss = bench::processMemoryBytes(pid, "status", "VmRSS");
    f.pss = bench::processMemoryBytes(pid, "smaps_rollup", "Pss");
    f.privateBytes = bench::processMemoryBytes(pid, "smaps_rollup", "Private_Clean") +
                     bench::processMemoryBytes(pid, "smaps_rollup", "Private_Dirty");
    f.threads = threadCount(pid);

    const QHash<QString, double> cpuBefore = bench::cpuSeconds(pid);
    const QHash<QString, int64_t> wakeUpsBefore = bench::wakeUps(pid);
    const double wallBefore = monotonicSeconds();
    QThread::sleep(unsigned(idleSeconds));
    f.cpuSeconds = bench::cpuSecondsBetween(cpuBefore, bench::cpuSeconds(pid));
    f.wallSeconds = monotonicSeconds() - wallBefore;
    f.wakeUpsPerMinute =
        double(bench::wakeUpsBetween(wakeUpsBefore, bench::wakeUps(pid))) * 60.0 / f.wallSeconds;
    f.cpuPercent = 100.0 * f.cpuSeconds / f.wallSeconds;
    f.rssAfter = bench::processMemoryBytes(pid, "status", "VmRSS");

    const bool running = !hasExited(app);
    app.terminate(); // SIGTERM: quits through the event loop
    if (!app.waitForFinished(10000)) {
        app.kill();
        app.waitForFinished(5000);
    }
    if (!running) {
        std::fprintf(stderr, "app_idle: vellumo exited while idle\n");
        return std::nullopt;
    }
    return f;
}

// The wake-ups a minute measured here before the timers that caused them went (the same two runs):
// capture's 250 ms poll of the clipboard, and then the welcome window's 1 s look at whether keys can
// be typed for us (the window opens at a first start, as each run here is, on its first step).
struct EarlierWakeUps {
    int withClipboardPoll, withWelcomePoll;
};

void print(const char* label, const Figures& f, EarlierWakeUps earlier) {
    std::printf(
        "%s: RSS %.1f MiB, PSS %.1f MiB, private %.1f MiB, %d threads; idle %.0f s: %.4f s of CPU = "
        "%.4f %% of one core, wake-ups a minute: %.1f (voluntary context switches of every thread; %d with "
        "the 250 ms clipboard poll, %d with the welcome window's 1 s poll); RSS afterwards %.1f MiB\n",
        label, double(f.rss) / mebibyte, double(f.pss) / mebibyte, double(f.privateBytes) / mebibyte,
        f.threads, f.wallSeconds, f.cpuSeconds, f.cpuPercent, f.wakeUpsPerMinute, earlier.withClipboardPoll,
        earlier.withWelcomePoll, double(f.rssAfter) / mebibyte);
}

} // namespace

int main(int argc, char** argv) {
    QApplication bench(argc, argv);
    const int idleSeconds = qEnvironmentVariableIsSet("VELLUMO_IDLE_SECONDS")
                                ? qEnvironmentVariableIntValue("VELLUMO_IDLE_SECONDS")
                                : 60;
    constexpr int settleSeconds = 5;

    // The tray host: the icon docked into it is part of what the application holds while idle.
    QProcess tray;
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        bench::startTrayHost(tray);
        for (int i = 0; i < 100 && !QSystemTrayIcon::isSystemTrayAvailable(); ++i)
            QThread::msleep(100);
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            std::fprintf(stderr, "app_idle: no tray host (is trayer installed?)\n");
            return 1;
        }
        std::printf("tray host: trayer, started for this run\n");
    } else {
        std::printf("tray host: the one already running\n");
    }

    const std::optional<Figures> empty = measure(0, settleSeconds, idleSeconds);
    const std::optional<Figures> texts = measure(20, settleSeconds, idleSeconds);

    if (!hasExited(tray)) {
        tray.terminate();
        tray.waitForFinished(5000);
    }
    if (!empty || !texts) {
        std::fprintf(stderr, "app_idle: a run failed\n");
        return 1;
    }
    print("empty stack", *empty, {262, 60});
    print("20 text clips", *texts, {250, 60});
    std::printf("targets: RSS below 40 MiB (%s), CPU below 0.1 %% of one core (%s)\n",
                std::max(empty->rss, texts->rss) < 40 * mebibyte ? "met" : "missed",
                std::max(empty->cpuPercent, texts->cpuPercent) < 0.1 ? "met" : "missed");
    bench::printRatio("app_idle", double(texts->rss) / (40 * mebibyte));
    return 0;
}
