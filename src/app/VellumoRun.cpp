#include "app/VellumoRun.h"

#include "app/PrivateFolder.h"
#include "app/QuitSignals.h"
#include "app/SingleInstance.h"
#include "app/StatusMenu.h"
#include "platform/x11/X11Platform.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

namespace {

AppState* runningState = nullptr;

// Qt leaves with exit() when the X connection breaks (the desktop session ended), which skips the
// destructors: the last change must still reach the disk, and clear-on-quit must still clear.
void finishAtExit() {
    if (runningState)
        runningState->finish();
}

} // namespace

int runVellumo(int argc, char** argv, const RunAdjustments& adjustments) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumo"));
    QApplication::setApplicationVersion(QStringLiteral(VELLUMO_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);

    // The history and the preferences are the user's alone. Refused before anything is read or
    // locked there: another user could read, replace or remove what we keep.
    for (const QString& folder :
         {ClipPersistence::defaultDirectory(), QFileInfo(DefaultsDatabase::standardFilePath()).path()}) {
        if (const std::optional<QString> problem = makeFolderPrivate(folder)) {
            std::fprintf(stderr, "vellumo: %s\n", qPrintable(*problem));
            return 1;
        }
    }

    // Beside the archive: one instance per data folder, whichever session or runtime folder starts it.
    SingleInstance instance;
    switch (instance.status()) {
    case SingleInstance::Status::first:
        break;
    case SingleInstance::Status::alreadyRunning:
        std::fprintf(stderr, "vellumo: already running for %s\n",
                     qPrintable(ClipPersistence::defaultDirectory()));
        return 0;
    case SingleInstance::Status::failed:
        std::fprintf(stderr, "vellumo: %s\n", qPrintable(instance.error()));
        return 1;
    }

    std::optional<PlatformServices> platform = createX11Platform();
    if (!platform) {
        std::fprintf(stderr, "vellumo: needs an X11 display (an X11 session or XWayland)\n");
        return 1;
    }

    QuitSignals quitSignals;

    AppState::Options options;
    if (adjustments.options)
        adjustments.options(options);
    AppState state(*platform, std::move(options));
    runningState = &state;
    static const bool exitHandlerInstalled = std::atexit(finishAtExit) == 0;
    (void)exitHandlerInstalled;

    // Also on stderr, which the session keeps in its log: the tray may never show the notice.
    for (const AppState::Notice& notice : state.notices())
        std::fprintf(stderr, "vellumo: %s: %s\n", qPrintable(notice.title), qPrintable(notice.message));

    StatusMenu::Platform menuPlatform;
    menuPlatform.canPostKeystrokes = [keystrokes = platform->keystrokes] {
        return keystrokes->canPostKeystrokes();
    };
    menuPlatform.whyNoKeystrokes = QObject::tr(
        "Pasting a clip means typing Ctrl+V into the application you were using, which needs the X server's "
        "XTEST extension. This display does not offer it (some remote and nested X servers leave it out).");
    StatusMenu menu(state, menuPlatform);
    if (adjustments.menu)
        adjustments.menu(menu);
    for (const AppState::Notice& notice : state.notices())
        menu.showNotice(notice.title, notice.message);

    const int status = app.exec();
    // The last save may take a while; a second signal now ends the process at once (the archive is
    // replaced atomically, so it holds the old or the new stack either way).
    QuitSignals::restoreDefaults();
    state.finish();
    runningState = nullptr;
    return status;
}
