#include "platform/x11/X11Platform.h"

#include "platform/MimeDatabaseFileTypeLookup.h"
#include "platform/x11/X11Pasteboard.h"
#include "platform/x11/X11Workspace.h"

#include <QClipboard>
#include <QGuiApplication>

std::optional<PlatformServices> createX11Platform() {
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return std::nullopt;
    // Our own connections go where Qt's went: Qt's xcb plugin takes $DISPLAY unless given -display,
    // which this application does not pass.
    const QByteArray display = qgetenv("DISPLAY");
    std::shared_ptr<Workspace> workspace = X11Workspace::create(display);
    if (!workspace)
        return std::nullopt;
    return PlatformServices{std::make_shared<X11Pasteboard>(QGuiApplication::clipboard(), display),
                            std::move(workspace), std::make_shared<MimeDatabaseFileTypeLookup>()};
}
