#include "platform/x11/X11Platform.h"

#include "platform/DesktopEntryCatalogue.h"
#include "platform/DesktopEntryIndex.h"
#include "platform/MimeDatabaseFileTypeLookup.h"
#include "platform/x11/X11Compositor.h"
#include "platform/x11/X11GlobalShortcut.h"
#include "platform/x11/X11KeystrokePoster.h"
#include "platform/x11/X11Pasteboard.h"
#include "platform/x11/X11PointerWatch.h"
#include "platform/x11/X11Workspace.h"

#include <QClipboard>
#include <QGuiApplication>

std::optional<PlatformServices> createX11Platform() {
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return std::nullopt;
    // Our own connections go where Qt's went: Qt's xcb plugin takes $DISPLAY unless given -display,
    // which this application does not pass.
    const QByteArray display = qgetenv("DISPLAY");
    // The one scan of the application folders happens here, at start, not in a capture; the workspace
    // and the catalogue share it.
    auto desktopEntries = std::make_shared<DesktopEntryIndex>();
    std::shared_ptr<Workspace> workspace = X11Workspace::create(display, desktopEntries);
    std::shared_ptr<KeystrokePoster> keystrokes = X11KeystrokePoster::create(display);
    std::shared_ptr<GlobalShortcut> globalShortcut = X11GlobalShortcut::create(display);
    std::shared_ptr<Compositor> compositor = X11Compositor::create(display);
    if (!workspace || !keystrokes || !globalShortcut || !compositor)
        return std::nullopt;
    PlatformServices services;
    services.pasteboard = std::make_shared<X11Pasteboard>(QGuiApplication::clipboard(), display);
    services.workspace = std::move(workspace);
    services.fileTypes = std::make_shared<MimeDatabaseFileTypeLookup>();
    services.keystrokes = std::move(keystrokes);
    services.globalShortcut = std::move(globalShortcut);
    services.applications = std::make_shared<DesktopEntryCatalogue>(std::move(desktopEntries));
    services.compositor = std::move(compositor);
    services.pointerWatch = X11PointerWatch::create(display);
    return services;
}
