// capture_probe: the capture pipeline on the real X11 backend, for end-to-end tests and benchmarks.
//
// Runs PreferencesStore (from $XDG_CONFIG_HOME/Vellumo/preferences.json), ClipStore and
// ClipboardMonitor on the real clipboard, prints "ready" once capture has started, then one line for
// every clip that reaches the top of the stack: "clip <monotonic-ns> <clip JSON>". The time is
// CLOCK_MONOTONIC when the clip reached the store, so a test can measure latency against the moment
// another process made the copy. Quits on SIGTERM/SIGINT or when stdin closes.

#include "capture/ClipboardMonitor.h"
#include "model/ClipJson.h"
#include "model/ClipStore.h"
#include "model/DefaultsDatabase.h"
#include "model/PreferencesStore.h"
#include "platform/x11/X11Platform.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

qint64 monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
    std::signal(SIGINT, [](int) { QCoreApplication::quit(); });

    std::optional<PlatformServices> platform = createX11Platform();
    if (!platform) {
        std::fprintf(stderr, "capture_probe: no X11 display\n");
        return 2;
    }

    DefaultsDatabase defaults(DefaultsDatabase::standardFilePath());
    PreferencesStore preferences(defaults);
    ClipStore store(preferences);
    ClipboardMonitor monitor(store, preferences, *platform->pasteboard, *platform->workspace,
                             *platform->fileTypes);

    Clip lastReported;
    QObject::connect(&store, &ClipStore::clipsChanged, [&] {
        if (store.clips().isEmpty())
            return;
        const Clip& top = store.clips().first();
        if (top.id == lastReported.id && top.capturedAt == lastReported.capturedAt)
            return;
        lastReported = top;
        const QByteArray json = encodeClipJson(top);
        std::printf("clip %lld %s\n", static_cast<long long>(monotonicNanoseconds()), json.constData());
        std::fflush(stdout);
    });

    QSocketNotifier stdinClosed(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&stdinClosed, &QSocketNotifier::activated, [&] {
        char buffer[256];
        if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            QCoreApplication::quit();
    });

    monitor.start();
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
