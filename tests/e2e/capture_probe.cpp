// capture_probe: the capture pipeline on the real backend of the session, for end-to-end tests and
// benchmarks: Wayland when $WAYLAND_DISPLAY names a compositor that offers data-control (where the
// Wayland backend is built), X11 otherwise, as the application chooses; QT_QPA_PLATFORM=xcb keeps
// it on X11.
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
#ifdef VELLUMO_WITH_WAYLAND
#include "platform/wayland/WaylandPlatform.h"
#include "platform/wayland/WaylandProbe.h"
#endif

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
#ifdef VELLUMO_WITH_WAYLAND
    // Looked at before Qt connects anywhere, as the application does. The probe has no windows, so on
    // Wayland Qt needs no display of its own: the backend's connections are all it uses. Asked for Qt's
    // xcb platform (as the X11 end-to-end tests ask), it stays on X11 even inside a Wayland desktop.
    const bool x11Asked = qgetenv("QT_QPA_PLATFORM") == "xcb";
    const WaylandOffer offer = qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || x11Asked
                                   ? WaylandOffer{}
                                   : WaylandProbe::probeSession();
    const bool wayland = offer.offersDataControl();
    if (wayland)
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QGuiApplication app(argc, argv);
    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
    std::signal(SIGINT, [](int) { QCoreApplication::quit(); });

    std::optional<PlatformServices> platform;
#ifdef VELLUMO_WITH_WAYLAND
    if (wayland)
        platform = createWaylandPlatform(offer);
    else
#endif
        platform = createX11Platform();
    if (!platform) {
        std::fprintf(stderr, "capture_probe: no X11 display, nor a Wayland compositor with data-control\n");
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
