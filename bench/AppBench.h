#pragma once

// The whole application in the benchmark's process: AppState over the real X11 backend, with a stack
// restored from an archive in a temporary home, website icons and update checks off (nothing leaves
// the machine). For the benchmarks of the road from the hot key to the paste.

#include "BenchSupport.h"

#include "app/AppState.h"
#include "model/ClipPersistence.h"
#include "platform/x11/X11Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bench {

struct BenchApp {
    QTemporaryDir home{QDir::tempPath() + QStringLiteral("/vellumo-bench-XXXXXX")};
    std::optional<PlatformServices> platform = createX11Platform();
    std::unique_ptr<AppState> state;

    // Writes the preferences and the archive of `clips`, then starts the application over them. A
    // message on standard error and false when it cannot.
    bool start(const char* name, const QList<Clip>& clips) {
        if (!platform) {
            std::fprintf(stderr, "%s: needs an X11 display (bench/run starts one)\n", name);
            return false;
        }
        if (!home.isValid()) {
            std::fprintf(stderr, "%s: no temporary folder\n", name);
            return false;
        }
        AppState::Options options;
        options.preferencesFile = home.filePath(QStringLiteral("preferences.json"));
        options.archiveDirectory = home.filePath(QStringLiteral("Vellumo"));
        options.updates.feedUrl = QUrl();
        options.updates.scheduledChecks = false;
        options.autostartEntry = home.filePath(QStringLiteral("autostart/vellumo.desktop"));
        options.pasteImageFolder = home.filePath(QStringLiteral("Pasted Images"));
        QFile preferences(options.preferencesFile);
        if (!preferences.open(QIODevice::WriteOnly) ||
            preferences.write("{\"maximumStackSize\": 50, \"showLinkFavicons\": false, "
                              "\"hasCompletedOnboarding\": true}\n") <= 0) {
            std::fprintf(stderr, "%s: cannot write the preferences\n", name);
            return false;
        }
        preferences.close();
        if (!clips.isEmpty()) {
            ClipPersistence archive(*options.archiveDirectory);
            archive.save(clips);
        }
        state = std::make_unique<AppState>(*platform, options);
        if (state->clipStore().clips().size() != clips.size()) {
            std::fprintf(stderr, "%s: restored %lld clips instead of %lld\n", name,
                         static_cast<long long>(state->clipStore().clips().size()),
                         static_cast<long long>(clips.size()));
            return false;
        }
        return true;
    }
};

// Runs the event loop until `done` says so or `timeoutMs` has passed. False on the timeout.
inline bool runUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// After the panel closes, Qt on X11 takes a moment to notice that the focus left the application; a
// panel asked for meanwhile waits for that (the controller defers it). Rounds start once Qt has caught
// up, so that no round measures that wait.
inline void settleFocus(QWidget* panel) {
    runUntil(
        [panel] {
            return !panel || !panel->windowHandle() ||
                   QGuiApplication::focusWindow() != panel->windowHandle();
        },
        1500);
}

// Another program started from a thread of its own with posix_spawn (no copy of this process's page
// tables, which may hold a large stack), its standard output read line by line on that thread, each
// line handed to `onLine` with the time it arrived (CLOCK_MONOTONIC, nanoseconds).
struct Child {
    std::atomic<pid_t> pid{-1};
    std::thread thread;
    std::atomic<bool> finished{false};
    std::atomic<int> status{-1};

    // `outputFile`: standard output to this file instead of the pipe (no lines are read then).
    void start(std::vector<std::string> args, std::function<void(const std::string&, int64_t)> onLine,
               std::string outputFile = {}) {
        thread = std::thread([this, args = std::move(args), onLine = std::move(onLine), outputFile] {
            int out[2] = {-1, -1};
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            if (outputFile.empty()) {
                if (::pipe2(out, O_CLOEXEC) != 0) {
                    finished = true;
                    return;
                }
                posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
            } else {
                posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                                 O_WRONLY | O_CREAT | O_TRUNC, 0600);
            }
            std::vector<std::string> copies = args;
            std::vector<char*> argv;
            for (std::string& a : copies)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            pid_t spawnedPid = -1;
            const int spawned = posix_spawnp(&spawnedPid, argv[0], &actions, nullptr, argv.data(), environ);
            pid = spawnedPid;
            posix_spawn_file_actions_destroy(&actions);
            if (out[1] >= 0)
                ::close(out[1]);
            if (spawned != 0) {
                pid = -1;
                if (out[0] >= 0)
                    ::close(out[0]);
                finished = true;
                return;
            }
            if (out[0] >= 0) {
                std::string line;
                char buffer[256];
                ssize_t n;
                while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) {
                    const int64_t at = monotonicNanoseconds();
                    for (ssize_t i = 0; i < n; ++i) {
                        if (buffer[i] == '\n') {
                            if (onLine)
                                onLine(line, at);
                            line.clear();
                        } else {
                            line += buffer[i];
                        }
                    }
                }
                ::close(out[0]);
            }
            int wstatus = 0;
            if (::waitpid(spawnedPid, &wstatus, 0) == spawnedPid)
                status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
            pid = -1;
            finished = true;
        });
    }
    // Ends the program if it still runs, and waits for it.
    void stop() {
        const pid_t running = pid;
        if (running > 0 && !finished)
            ::kill(running, SIGTERM);
        if (thread.joinable())
            thread.join();
    }
    ~Child() { stop(); }
};

} // namespace bench
