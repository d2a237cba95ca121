#include "app/VellumoRun.h"

#include "app/BackendChoice.h"
#include "app/HotKeyManager.h"
#include "app/InstanceChannel.h"
#include "app/QuitSignals.h"
#include "app/SingleInstance.h"
#include "app/StatusMenu.h"
#include "model/PrivateFolder.h"
#include "platform/x11/X11Platform.h"
#ifdef VELLUMO_WITH_WAYLAND
#include "platform/wayland/WaylandPlatform.h"
#include "platform/wayland/WaylandProbe.h"
#endif

#include <QApplication>
#include <QFileInfo>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <variant>

namespace {

AppState* runningState = nullptr;

// How long a second launch waits for the running instance's answer: its main thread may be busy
// (a clipboard read of an owner that does not answer holds it for seconds).
constexpr std::chrono::milliseconds commandAnswerTimeout{2000};

// Qt leaves with exit() when the X connection breaks (the desktop session ended), which skips the
// destructors: the last change must still reach the disk, and clear-on-quit must still clear.
void finishAtExit() {
    if (runningState)
        runningState->finish();
}

// %1: the hot key.
const char usage[] = "Usage: vellumo [OPTION]\n"
                     "Keeps a history of what you copy and pastes it back: press %1.\n"
                     "\n"
                     "  --toggle   open the paste panel, or close it when it is open (starts Vellumo\n"
                     "             when it is not running); bind a shortcut of your desktop to it\n"
                     "             where %1 does not reach every window\n"
                     "  --settings open the settings window (starts Vellumo when it is not running)\n"
                     "  --help     show this help and exit\n"
                     "  --version  show the version and the backend this session would use, and exit\n";

// The backend this session would run, from a look at $WAYLAND_DISPLAY's compositor (a short
// connection of its own, before Qt connects anywhere).
struct SessionBackend {
    BackendChoice choice;
#ifdef VELLUMO_WITH_WAYLAND
    WaylandOffer offer;
#endif
};

SessionBackend sessionBackend() {
    SessionBackend session;
    std::optional<WaylandSessionOffer> wayland;
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        WaylandSessionOffer offered;
#ifdef VELLUMO_WITH_WAYLAND
        session.offer = WaylandProbe::probeSession();
        offered.connected = session.offer.connected;
        offered.dataControl = session.offer.offersDataControl();
        offered.summary = session.offer.describe();
#endif
        wayland = offered;
    }
#ifdef VELLUMO_WITH_WAYLAND
    session.choice = chooseBackend(wayland, true);
#else
    session.choice = chooseBackend(wayland, false);
#endif
    return session;
}

struct Arguments {
    // What to ask of the running instance, or to do once started: "toggle" or "settings".
    QByteArray command;
};

// Our options only; anything else is refused before a display is opened, so a mistyped option never
// starts a second tray icon by surprise. Returns the exit status when the process is done.
std::variant<Arguments, int> parseArguments(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--toggle" || argument == "--settings") {
            if (!arguments.command.isEmpty()) {
                std::fputs("vellumo: --toggle and --settings cannot be given together\n"
                           "Try 'vellumo --help' for more information.\n",
                           stderr);
                return 2;
            }
            arguments.command = argument == "--toggle" ? "toggle" : "settings";
        } else if (argument == "--help" || argument == "-h") {
            std::fputs(qPrintable(QString::fromLatin1(usage).arg(keyChordText(HotKeyManager::chord()))),
                       stdout);
            std::printf("\nIn this session Vellumo would use %s.\n",
                        qPrintable(sessionBackend().choice.description));
            return 0;
        } else if (argument == "--version") {
            // The command line's usual form, which scripts read: "vellumo 1.4 (build 27)".
            std::printf("vellumo %s (build %s)\nbackend in this session: %s\n", VELLUMO_VERSION,
                        VELLUMO_BUILD_NUMBER, qPrintable(sessionBackend().choice.description));
            return 0;
        } else {
            std::fprintf(stderr, "vellumo: unknown option '%s'\nTry 'vellumo --help' for more information.\n",
                         argv[i]);
            return 2;
        }
    }
    return arguments;
}

} // namespace

int runVellumo(int argc, char** argv, const RunAdjustments& adjustments) {
    const std::variant<Arguments, int> parsed = parseArguments(argc, argv);
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const Arguments arguments = std::get<Arguments>(parsed);

    // A second launch (a desktop shortcut's --toggle) asks the running instance first, before the
    // Wayland probe and the widget application connect to a display and load their plugins: that
    // start, only to find the instance, took 9 of the 23 ms from the launch to the panel painted.
    // Where no instance answers, Vellumo starts as usual and runs the command itself.
    const QString socketPath = InstanceChannel::socketPath(ClipPersistence::defaultDirectory());
    bool askedUnanswered = false;
    if (!arguments.command.isEmpty()) {
        switch (InstanceChannel::ask(socketPath, arguments.command, commandAnswerTimeout)) {
        case InstanceChannel::Answer::ok:
            return 0;
        case InstanceChannel::Answer::noAnswer:
            askedUnanswered = true;
            break;
        default:
            break;
        }
    }

    // Decided before Qt opens a display: our own windows go where the backend works.
    const SessionBackend backend = sessionBackend();
    qputenv("QT_QPA_PLATFORM", backend.choice.qtPlatform);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vellumo"));
    QApplication::setApplicationVersion(QStringLiteral(VELLUMO_VERSION));
    // Our windows name the installed desktop entry, so that window lists, docks and other programs
    // that say where a window or a copy came from show Vellumo with its name and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(VELLUMO_APP_ID));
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
        if (!arguments.command.isEmpty()) {
            // Not asked twice: an instance that got the command late would run it twice (a toggle
            // would open the panel and close it again).
            if (!askedUnanswered &&
                InstanceChannel::send(socketPath, arguments.command, int(commandAnswerTimeout.count())))
                return 0;
            std::fprintf(stderr, "vellumo: the running instance did not answer\n");
            return 1;
        }
        std::fprintf(stderr, "vellumo: already running for %s\n",
                     qPrintable(ClipPersistence::defaultDirectory()));
        return 0;
    case SingleInstance::Status::failed:
        std::fprintf(stderr, "vellumo: %s\n", qPrintable(instance.error()));
        return 1;
    }

    std::optional<PlatformServices> platform;
#ifdef VELLUMO_WITH_WAYLAND
    if (backend.choice.backend == Backend::wayland)
        platform = createWaylandPlatform(backend.offer);
#endif
    if (backend.choice.backend == Backend::x11)
        platform = createX11Platform();
    if (!platform) {
        std::fprintf(stderr, backend.choice.backend == Backend::x11
                                 ? "vellumo: needs an X11 display (an X11 session or XWayland)\n"
                                 : "vellumo: the Wayland compositor went away while starting\n");
        return 1;
    }
    std::fprintf(stderr, "vellumo: running on %s\n", qPrintable(backend.choice.description));

    QuitSignals quitSignals;

    AppState state(*platform, adjustments.options);
    runningState = &state;
    static const bool exitHandlerInstalled = std::atexit(finishAtExit) == 0;
    (void)exitHandlerInstalled;

    StatusMenu menu(state);
    if (adjustments.started)
        adjustments.started(state, menu);
    for (const AppState::Notice& notice : state.notices())
        menu.showNotice(notice.title, notice.message);

    // Later launches with --toggle or --settings reach us here. Without the channel everything else
    // still works.
    const auto run = [&state](const QByteArray& command) {
        if (command == "toggle")
            state.togglePanel();
        else if (command == "settings")
            state.showSettings();
    };
    InstanceChannel channel({"toggle", "settings"});
    QObject::connect(&channel, &InstanceChannel::commandReceived, &state, run);
    if (!channel.listen(InstanceChannel::socketPath(ClipPersistence::defaultDirectory())))
        std::fprintf(stderr, "vellumo: vellumo --toggle will not reach this instance: %s\n",
                     qPrintable(channel.error()));
    // Started by --toggle or --settings: the user asked for the panel or the settings.
    if (!arguments.command.isEmpty())
        QTimer::singleShot(0, &state, [run, command = arguments.command] { run(command); });

    // A first start says hello once the tray is up and the event loop runs: a quarter of a second
    // later, so that the welcome window does not race the tray icon and the hot key for the screen.
    if (state.needsOnboarding())
        QTimer::singleShot(250, &state, [&state] { state.showOnboarding(); });

    const int status = app.exec();
    // The last save may take a while; a second signal now ends the process at once (the archive is
    // replaced atomically, so it holds the old or the new stack either way).
    QuitSignals::restoreDefaults();
    state.finish();
    runningState = nullptr;
    return status;
}
