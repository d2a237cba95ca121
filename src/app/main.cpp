// vellumo: the clipboard-history tray application.

#include "app/AppState.h"
#include "app/SingleInstance.h"
#include "app/StatusMenu.h"
#include "platform/x11/X11Platform.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QUrl>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void forwardSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

AppState* runningState = nullptr;

// Qt leaves with exit() when the X connection breaks (the desktop session ended): the last change
// must still reach the disk.
void finishSavesAtExit() {
    if (runningState)
        runningState->waitForPendingSaves(ArchiveWriter::shutdownBound);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumo"));
    QApplication::setApplicationVersion(QStringLiteral(VELLUMO_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance;
    if (!instance.isFirst()) {
        std::fprintf(stderr, "vellumo: already running in this session\n");
        return 0;
    }

    std::optional<PlatformServices> platform = createX11Platform();
    if (!platform) {
        std::fprintf(stderr, "vellumo: needs an X11 display (an X11 session or XWayland)\n");
        return 1;
    }

    // SIGTERM (logout, service managers), SIGINT and SIGHUP quit through the event loop, so that the
    // pending save is written.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            std::signal(signal, forwardSignal);
    }
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);

    AppState::Options options;
#ifdef VELLUMO_E2E_FEED_URL
    // The end-to-end tests' build reads its release feed from a server of the test on this machine.
    options.updates.feedUrl = QUrl(QStringLiteral(VELLUMO_E2E_FEED_URL));
    options.updates.firstCheckDelay = std::chrono::milliseconds(500);
#endif
    AppState state(*platform, std::move(options));
    runningState = &state;
    std::atexit(finishSavesAtExit);

    StatusMenu::Platform menuPlatform;
    menuPlatform.canPostKeystrokes = [keystrokes = platform->keystrokes] {
        return keystrokes->canPostKeystrokes();
    };
    menuPlatform.whyNoKeystrokes = QObject::tr(
        "Pasting a clip means typing Ctrl+V into the application you were using, which needs the X server's "
        "XTEST extension. This display does not offer it (some remote and nested X servers leave it out).");
    StatusMenu menu(state, menuPlatform);
#ifdef VELLUMO_E2E_TRACE
    // The end-to-end tests' build reports the menu on stdout whenever it changes.
    QStringList lastItems;
    menu.onRefresh = [&lastItems](const QStringList& items) {
        if (items == lastItems)
            return;
        lastItems = items;
        std::printf("menu %s\n", qPrintable(items.join(QStringLiteral(" | "))));
        std::fflush(stdout);
    };
    menu.refresh();
#endif

    const int status = app.exec();
    runningState = nullptr;
    return status; // leaving destroys the state, which waits (bounded) for the last save
}
