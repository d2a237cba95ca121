#include "platform/wayland/WaylandPlatform.h"

#include "platform/DesktopEntryCatalogue.h"
#include "platform/DesktopEntryIndex.h"
#include "platform/MimeDatabaseFileTypeLookup.h"
#include "platform/wayland/PortalGlobalShortcut.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandKeystrokePoster.h"
#include "platform/wayland/WaylandPasteboard.h"
#include "platform/wayland/WaylandWorkspace.h"

namespace {

// Every Wayland compositor composites: translucent windows are always blended.
class WaylandCompositor final : public Compositor {
  public:
    bool isRunning() const override { return true; }
};

// Wayland gives no client a global key grab: the compositor binds the chord to `vellumo --toggle`, or
// the desktop portal's global shortcuts do.
class UngrabbableShortcut final : public GlobalShortcut {
  public:
    GrabResult grab(const KeyChord&) override { return GrabResult::unsupported; }
    void ungrab() override {}
    std::optional<KeyChord> chord() const override { return std::nullopt; }
};

// A compositor that tells no client which window is active.
class BlindWorkspace final : public Workspace {
  public:
    std::shared_ptr<RunningApplication> frontmostApplication() override { return nullptr; }
    bool tellsFrontmostApplication() const override { return false; }
};

} // namespace

std::optional<PlatformServices> createWaylandPlatform(const WaylandOffer& offer) {
    if (!offer.offersDataControl())
        return std::nullopt;
    PlatformServices services;
    // The clipboard on a connection and thread of its own; the rest on one connection of the main
    // thread, which they share (the keystroke poster asks the workspace's toplevels who is in front).
    services.pasteboard = WaylandPasteboard::create();
    std::shared_ptr<WaylandConnection> connection = WaylandConnection::open();
    if (!services.pasteboard || !connection)
        return std::nullopt;
    // The one scan of the application folders happens here, at start, not in a capture; the workspace
    // and the catalogue share it.
    auto desktopEntries = std::make_shared<DesktopEntryIndex>();
    services.workspace = WaylandWorkspace::create(connection, desktopEntries);
    if (!services.workspace)
        services.workspace = std::make_shared<BlindWorkspace>();
    services.keystrokes = WaylandKeystrokePoster::create(connection);
    // The desktop portal's global shortcuts where the session offers them (KDE Plasma); elsewhere the
    // compositor's own binding of `vellumo --toggle`.
    if (std::unique_ptr<PortalGlobalShortcut> portal = PortalGlobalShortcut::create())
        services.globalShortcut = std::move(portal);
    else
        services.globalShortcut = std::make_shared<UngrabbableShortcut>();
    services.fileTypes = std::make_shared<MimeDatabaseFileTypeLookup>();
    services.applications = std::make_shared<DesktopEntryCatalogue>(std::move(desktopEntries));
    services.compositor = std::make_shared<WaylandCompositor>();
    // Clicks outside our windows are not ours to see: the panel closes when it loses the keyboard.
    services.pointerWatch = nullptr;
    return services;
}
