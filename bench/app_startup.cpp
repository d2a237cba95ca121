// Start-up: from process start to the moment the first capture is possible (AppState constructed:
// its last step starts the clipboard monitor), with an empty archive and with the worst-case archive
// (50 images of 10,000,000 bytes + 20 texts, about 667 MB), against reading that file once with plain
// buffered reads (64 KiB).
//
// Every start is a fresh process: this program runs itself with `--child`, which does what the
// application's main() does up to AppState and prints CLOCK_MONOTONIC at each step. The parent takes
// the clock just before posix_spawn, so the figure includes exec, dynamic linking and Qt's start.
// The rounds alternate the three measurements; the file is in the page cache for all of them, as it
// is when the application restarts. Prints `ratio app_startup VALUE`: worst-case start-up over one
// plain read of the archive.

#include "BenchSupport.h"

#include "app/AppState.h"
#include "app/SingleInstance.h"
#include "model/ClipPersistence.h"
#include "platform/x11/X11Platform.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

void mark(const char* step) {
    std::printf("%s %lld\n", step, static_cast<long long>(bench::monotonicNanoseconds()));
}

// The application's start, as main() does it, with a time stamp after each step.
int childMain(int argc, char** argv) {
    mark("main");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumo"));
    QApplication::setQuitOnLastWindowClosed(false);
    mark("qt");
    SingleInstance instance;
    if (!instance.isFirst())
        return 3;
    std::optional<PlatformServices> platform = createX11Platform();
    if (!platform)
        return 4;
    mark("platform");
    AppState state(*platform);
    mark("ready");
    std::printf("clips %lld\n", static_cast<long long>(state.clipStore().clips().size()));
    std::fflush(stdout);
    // Tearing down is not part of the figure; nothing is pending.
    std::_Exit(0);
}

// A private home for the started process: XDG config, data and runtime folders (0700) of its own.
struct Home {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/vellumo-bench-XXXXXX")};
    QString config() const { return dir.filePath(QStringLiteral("config")); }
    QString data() const { return dir.filePath(QStringLiteral("data")); }
    QString runtime() const { return dir.filePath(QStringLiteral("runtime")); }

    bool make() const {
        if (!dir.isValid())
            return false;
        for (const QString& folder : {config(), data(), runtime(), config() + QStringLiteral("/Vellumo")}) {
            if (!QDir().mkpath(folder) || ::chmod(QFile::encodeName(folder).constData(), 0700) != 0)
                return false;
        }
        // Room for the whole worst-case stack: the default limit would drop most of it at restore.
        QFile preferences(config() + QStringLiteral("/Vellumo/preferences.json"));
        return preferences.open(QIODevice::WriteOnly) &&
               preferences.write("{\"maximumStackSize\": 100}\n") > 0;
    }
};

struct Start {
    double toMain = 0, toQt = 0, toPlatform = 0, toReady = 0; // seconds since the spawn
    long long clips = -1;
};

// Starts this program with --child in `home`'s environment and reads its time stamps.
std::optional<Start> startChild(const char* self, const Home& home) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("XDG_CONFIG_HOME=", 0) != 0 && entry.rfind("XDG_DATA_HOME=", 0) != 0 &&
            entry.rfind("XDG_RUNTIME_DIR=", 0) != 0)
            env.push_back(entry);
    }
    env.push_back("XDG_CONFIG_HOME=" + home.config().toStdString());
    env.push_back("XDG_DATA_HOME=" + home.data().toStdString());
    env.push_back("XDG_RUNTIME_DIR=" + home.runtime().toStdString());
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char childFlag[] = "--child";
    char* childArgv[] = {const_cast<char*>(self), childFlag, nullptr};

    pid_t pid = 0;
    const int64_t spawnedAt = bench::monotonicNanoseconds();
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, childArgv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return std::nullopt;
    }

    std::string output;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "app_startup: the started process failed (status %d)\n", status);
        return std::nullopt;
    }

    Start start;
    bool ready = false;
    for (const QByteArray& line : QByteArray::fromStdString(output).split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 2)
            continue;
        const double since = double(parts[1].toLongLong() - spawnedAt) / 1e9;
        if (parts[0] == "main")
            start.toMain = since;
        else if (parts[0] == "qt")
            start.toQt = since;
        else if (parts[0] == "platform")
            start.toPlatform = since;
        else if (parts[0] == "ready") {
            start.toReady = since;
            ready = true;
        } else if (parts[0] == "clips")
            start.clips = parts[1].toLongLong();
    }
    if (!ready)
        return std::nullopt;
    return start;
}

void printPhases(const char* label, const std::vector<Start>& starts) {
    std::vector<double> main, qt, platform, ready;
    for (const Start& s : starts) {
        main.push_back(s.toMain);
        qt.push_back(s.toQt - s.toMain);
        platform.push_back(s.toPlatform - s.toQt);
        ready.push_back(s.toReady - s.toPlatform);
    }
    std::printf("  %s: exec to main() %.1f ms, QApplication %.1f ms, X11 platform %.1f ms, AppState %.1f ms "
                "(medians)\n",
                label, bench::median(main) * 1e3, bench::median(qt) * 1e3, bench::median(platform) * 1e3,
                bench::median(ready) * 1e3);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return childMain(argc, argv);

    constexpr int rounds = 7;
    char self[4096];
    const ssize_t selfLength = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (selfLength <= 0) {
        std::perror("readlink");
        return 1;
    }
    self[selfLength] = '\0';
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "app_startup: needs an X11 display (bench/run starts one)\n");
        return 1;
    }

    Home empty, worst;
    if (!empty.make() || !worst.make()) {
        std::fprintf(stderr, "app_startup: no temporary folders\n");
        return 1;
    }
    ClipPersistence archive(worst.data() + QStringLiteral("/Vellumo"));
    {
        const QList<Clip> stack = bench::makeStack(50, 10'000'000, 20);
        archive.save(stack);
    }
    const int64_t fileBytes = QFileInfo(archive.fileURL()).size();
    std::printf("worst-case archive: %.1f MB\n", double(fileBytes) / 1e6);

    // One start of each, untimed: the page cache then holds the program, its libraries and the file.
    if (!startChild(self, empty) || !startChild(self, worst)) {
        std::fprintf(stderr, "app_startup: the application did not start\n");
        return 1;
    }
    bench::plainRead(archive.fileURL());

    std::vector<Start> emptyStarts, worstStarts;
    std::vector<double> emptyTimes, worstTimes, plainTimes;
    for (int r = 0; r < rounds; ++r) {
        const std::optional<Start> e = startChild(self, empty);
        const std::optional<Start> w = startChild(self, worst);
        if (!e || !w || e->clips != 0 || w->clips != 70) {
            std::fprintf(stderr, "app_startup: a start failed or restored the wrong stack\n");
            return 1;
        }
        emptyStarts.push_back(*e);
        worstStarts.push_back(*w);
        emptyTimes.push_back(e->toReady);
        worstTimes.push_back(w->toReady);
        int64_t read = 0;
        plainTimes.push_back(bench::timed([&] { read = bench::plainRead(archive.fileURL()); }));
        if (read != fileBytes) {
            std::fprintf(stderr, "app_startup: plain read came short\n");
            return 1;
        }
    }

    const double emptyMedian = bench::median(emptyTimes);
    const double worstMedian = bench::median(worstTimes);
    const double plainMedian = bench::median(plainTimes);
    std::printf("start-up to first capture possible, empty archive: %.1f ms (median of %d)\n",
                emptyMedian * 1e3, rounds);
    printPhases("empty", emptyStarts);
    std::printf("start-up to first capture possible, worst-case archive (70 clips restored): %.1f ms\n",
                worstMedian * 1e3);
    printPhases("worst case", worstStarts);
    std::printf("one plain read of the archive (64 KiB reads): %.1f ms\n", plainMedian * 1e3);
    std::printf("worst case, start-up/plain read, ");
    bench::printRounds(worstTimes, plainTimes);
    bench::printRatio("app_startup", worstMedian / plainMedian);
    return 0;
}
