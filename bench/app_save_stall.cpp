// How long the main thread stalls while the whole worst-case stack is saved after a copy. AppState
// runs in this process over the real X11 backend with the worst-case stack (50 images of
// 10,000,000 bytes + 20 texts) restored from its archive. A 1 ms precise timer on the main thread
// records the gaps between its ticks: any work the event loop does in one piece shows up as a long
// gap. Each round:
//   - quiet: one second with nothing happening (the machine's own noise);
//   - copy: another process (the test suite's clipboard owner) takes the clipboard with a new text;
//     the clip is captured, the stack changes and the whole stack is saved on the archive writer's
//     thread. The round ends when the writer reports the save done (polled from the timer: waiting
//     for it would block the very loop being measured).
// Prints per round the longest gap while quiet and during capture and save, with how the main thread
// spent it (running, or runnable and waiting for a CPU that other threads or processes held; the rest
// it slept), the most the main thread ran between two ticks (the part of a stall that is the
// application's own work, whatever else the machine does), and the time from the copy to the stack
// change and from the change to the save being on disk. Target: no gap of 16 ms or more (one frame at
// 60 Hz). Prints `ratio app_save_stall VALUE`: the median over the rounds of the longest gap during
// capture and save, over 16 ms.

#include "BenchSupport.h"

#include "app/AppState.h"
#include "app/ArchiveWriter.h"
#include "model/ClipPersistence.h"
#include "platform/x11/X11Platform.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

double milliseconds(int64_t nanoseconds) {
    return double(nanoseconds) / 1e6;
}

// A copy made by another process. Started from a thread of its own with posix_spawn (no copy of this
// process's page tables, which hold the whole stack), so the main thread does none of the work.
struct Copy {
    pid_t pid = -1;
    int output = -1;
    std::atomic<int64_t> ownedAt{0}; // when the owner reported that it owns the clipboard; -1: failed
    std::thread thread;

    void start(const std::string& text) {
        thread = std::thread([this, text] {
            int out[2];
            if (::pipe2(out, O_CLOEXEC) != 0) {
                ownedAt = -1;
                return;
            }
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
            std::string plain = "text/plain;charset=utf-8:=" + text;
            std::string utf8 = "UTF8_STRING:=" + text;
            char program[] = CLIPBOARD_OWNER_PATH;
            char* argv[] = {program, plain.data(), utf8.data(), nullptr};
            const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
            posix_spawn_file_actions_destroy(&actions);
            ::close(out[1]);
            output = out[0];
            if (spawned != 0) {
                pid = -1;
                ownedAt = -1;
                return;
            }
            std::string line;
            char c;
            while (::read(output, &c, 1) == 1 && c != '\n')
                line += c;
            ownedAt = line == "ready" ? bench::monotonicNanoseconds() : -1;
        });
    }
    // Ends the owner if it still runs (it exits by itself when the next copy takes the clipboard).
    void finish() {
        if (thread.joinable())
            thread.join();
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (output >= 0)
            ::close(output);
    }
};

// How the main thread spent a stretch of time (/proc/thread-self/schedstat, nanoseconds): running
// on a CPU, and runnable but waiting for one. The rest it was asleep or blocked.
struct ThreadTimes {
    int64_t running = 0, waiting = 0;
};

// What happened inside one gap between ticks.
struct Gap {
    int64_t length = 0;
    ThreadTimes spent;
    double ms() const { return milliseconds(length); }
};

// The 1 ms ticker and what it watches.
struct Ticker {
    QTimer timer;
    int schedstat = -1;
    int64_t last = 0;
    ThreadTimes lastTimes;
    Gap longest;
    int64_t mostWork = 0;                  // the most the main thread ran between two ticks
    std::function<bool(int64_t now)> done; // polled on every tick; true ends the phase
    QEventLoop* loop = nullptr;

    Ticker() {
        schedstat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
        timer.start();
    }
    ~Ticker() {
        if (schedstat >= 0)
            ::close(schedstat);
    }
    ThreadTimes threadTimes() const {
        char text[128];
        const ssize_t n = schedstat >= 0 ? ::pread(schedstat, text, sizeof text - 1, 0) : -1;
        ThreadTimes t;
        if (n > 0) {
            text[n] = '\0';
            long long running = 0, waiting = 0;
            if (std::sscanf(text, "%lld %lld", &running, &waiting) == 2)
                t = {running, waiting};
        }
        return t;
    }
    void tick() {
        const int64_t now = bench::monotonicNanoseconds();
        const ThreadTimes times = threadTimes();
        if (last) {
            const ThreadTimes spent{times.running - lastTimes.running, times.waiting - lastTimes.waiting};
            if (now - last > longest.length)
                longest = {now - last, spent};
            mostWork = std::max(mostWork, spent.running);
        }
        last = now;
        lastTimes = times;
        if (loop && done && done(now))
            loop->quit();
    }
    // Runs the event loop until `finished` says so; the longest gap between ticks meanwhile, and in
    // `mostWork` the longest the main thread ran between two ticks.
    Gap run(std::function<bool(int64_t)> finished) {
        QEventLoop phase;
        loop = &phase;
        done = std::move(finished);
        last = 0;
        longest = {};
        mostWork = 0;
        phase.exec();
        loop = nullptr;
        done = nullptr;
        return longest;
    }
};

QString describe(const Gap& gap) {
    return QStringLiteral("%1 ms (main thread running %2 ms, waiting for a CPU %3 ms)")
        .arg(gap.ms(), 0, 'f', 1)
        .arg(milliseconds(gap.spent.running), 0, 'f', 1)
        .arg(milliseconds(gap.spent.waiting), 0, 'f', 1);
}

struct Round {
    Gap quietGap, stallGap;
    double mostWork = 0; // ms
    double copyToChange = 0, changeToSaved = 0;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    std::optional<PlatformServices> platform = createX11Platform();
    if (!platform) {
        std::fprintf(stderr, "app_save_stall: needs an X11 display (bench/run starts one)\n");
        return 1;
    }
    constexpr int rounds = 7;

    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/vellumo-bench-XXXXXX"));
    if (!home.isValid()) {
        std::fprintf(stderr, "app_save_stall: no temporary folder\n");
        return 1;
    }
    AppState::Options options;
    options.preferencesFile = home.filePath(QStringLiteral("preferences.json"));
    options.archiveDirectory = home.filePath(QStringLiteral("Vellumo"));
    options.autostartEntry = home.filePath(QStringLiteral("autostart/vellumo.desktop"));
    {
        // Room for the whole stack and every copy: the default limit would drop most of it at restore.
        QFile preferences(options.preferencesFile);
        if (!preferences.open(QIODevice::WriteOnly) ||
            preferences.write("{\"maximumStackSize\": 100}\n") <= 0) {
            std::fprintf(stderr, "app_save_stall: cannot write the preferences\n");
            return 1;
        }
    }
    ClipPersistence archive(*options.archiveDirectory);
    archive.save(bench::makeStack(50, 10'000'000, 20));
    std::printf("worst-case archive: %.1f MB\n", double(QFileInfo(archive.fileURL()).size()) / 1e6);

    AppState state(*platform, options);
    if (state.clipStore().clips().size() != 70) {
        std::fprintf(stderr, "app_save_stall: restored %lld clips instead of 70\n",
                     static_cast<long long>(state.clipStore().clips().size()));
        return 1;
    }
    // The first change of the stack in each round: when capture delivered the copy.
    std::atomic<int64_t> changedAt{0};
    QObject::connect(&state.clipStore(), &ClipStore::clipsChanged, [&changedAt] {
        int64_t expected = 0;
        changedAt.compare_exchange_strong(expected, bench::monotonicNanoseconds());
    });

    Ticker ticker;
    std::vector<Round> results;
    std::vector<std::unique_ptr<Copy>> copies;
    bool failed = false;
    for (int r = 0; r < rounds && !failed; ++r) {
        Round round;
        const int64_t quietUntil = bench::monotonicNanoseconds() + 1'000'000'000;
        round.quietGap = ticker.run([&](int64_t now) { return now >= quietUntil; });

        const int writesBefore = state.archiveWriter().writesCompleted();
        changedAt = 0;
        int64_t savedAt = 0;
        Copy& copy = *copies.emplace_back(std::make_unique<Copy>());
        const int64_t deadline = bench::monotonicNanoseconds() + 120'000'000'000;
        copy.start("save stall round " + std::to_string(r));
        round.stallGap = ticker.run([&](int64_t now) {
            if (copy.ownedAt < 0 || now > deadline)
                return true;
            if (state.archiveWriter().writesCompleted() > writesBefore) {
                savedAt = now;
                return true;
            }
            return false;
        });
        round.mostWork = milliseconds(ticker.mostWork);
        copy.thread.join();
        if (!savedAt || copy.ownedAt <= 0 || !changedAt) {
            std::fprintf(stderr, "app_save_stall: round %d: the copy was not captured or not saved\n", r + 1);
            failed = true;
            break;
        }
        round.copyToChange = milliseconds(changedAt - copy.ownedAt);
        round.changeToSaved = milliseconds(savedAt - changedAt) / 1e3;
        results.push_back(round);
        std::printf("round %d: quiet 1 s: longest gap %s\n"
                    "         copy to stack change %.1f ms, change to save written %.2f s: longest gap %s; "
                    "most main-thread work between two ticks %.2f ms\n",
                    r + 1, qPrintable(describe(round.quietGap)), round.copyToChange, round.changeToSaved,
                    qPrintable(describe(round.stallGap)), round.mostWork);
        std::fflush(stdout);
    }
    ticker.timer.stop();
    for (auto& copy : copies)
        copy->finish();
    if (failed)
        return 1;

    // The file holds the latest stack: the restored clips and one text per round.
    const qsizetype saved = archive.load().size();
    if (saved != 70 + rounds) {
        std::fprintf(stderr, "app_save_stall: the archive holds %lld clips, not %d\n",
                     static_cast<long long>(saved), 70 + rounds);
        return 1;
    }

    std::vector<double> stalls, quiets, saves;
    double mostWork = 0;
    for (const Round& r : results) {
        stalls.push_back(r.stallGap.ms());
        quiets.push_back(r.quietGap.ms());
        saves.push_back(r.changeToSaved);
        mostWork = std::max(mostWork, r.mostWork);
    }
    const double medianStall = bench::median(stalls);
    std::printf(
        "longest event-loop delay during capture and save: median %.1f ms, worst %.1f ms (target below 16 ms)"
        "; while quiet: median %.1f ms, worst %.1f ms\n",
        medianStall, *std::max_element(stalls.begin(), stalls.end()), bench::median(quiets),
        *std::max_element(quiets.begin(), quiets.end()));
    std::printf("most work the main thread did between two ticks during capture and save: %.2f ms\n",
                mostWork);
    std::printf("save of the whole stack (%d clips, from the change to the file in place): median %.2f s\n",
                70 + rounds, bench::median(saves));
    bench::printRatio("app_save_stall", medianStall / 16.0);
    return 0;
}
