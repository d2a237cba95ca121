/*
 * Chooses by elimination: the result starts as X11, each unmet Wayland requirement returns early
 * with its reason in the description, and only a session that passes every check gets the Wayland
 * backend.
 */
#include "app/BackendChoice.h"

BackendChoice chooseBackend(const std::optional<WaylandSessionOffer>& waylandSession, bool waylandBuilt) {
    BackendChoice choice;
    choice.qtPlatform = "xcb";
    if (!waylandSession) {
        choice.description = QStringLiteral("X11");
        return choice;
    }
    // In a Wayland session the X11 backend sees only what XWayland passes on: said plainly, with why.
    const auto throughXWayland = [&choice](const QString& why) {
        // Only the description changes here; the backend keeps its x11 default and qtPlatform the
        // "xcb" set above.
        choice.description = QStringLiteral("X11 through XWayland (%1)").arg(why);
        return choice;
    };
    if (!waylandBuilt)
        return throughXWayland(QStringLiteral("this build has no Wayland backend"));
    // Tested before dataControl, so that an unreachable compositor is not reported as one lacking
    // the protocol.
    if (!waylandSession->connected)
        return throughXWayland(
            QStringLiteral("the Wayland compositor could not be asked: %1").arg(waylandSession->summary));
    if (!waylandSession->dataControl)
        return throughXWayland(QStringLiteral("the Wayland compositor offers no data-control protocol: %1")
                                   .arg(waylandSession->summary));
    choice.backend = Backend::wayland;
    choice.qtPlatform = "wayland;xcb";
    choice.description = QStringLiteral("Wayland (%1)").arg(waylandSession->summary);
    return choice;
}
