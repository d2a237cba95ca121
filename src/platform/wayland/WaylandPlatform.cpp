#include "platform/wayland/WaylandPlatform.h"

#include "platform/DesktopEntryCatalogue.h"
#include "platform/DesktopEntryIndex.h"
#include "platform/MimeDatabaseFileTypeLookup.h"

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

// A compositor that lets no client type.
class NoKeystrokes final : public KeystrokePoster {
  public:
    bool canPostKeystrokes() const override { return false; }
    Qt::KeyboardModifiers heldModifiers() override { return Qt::NoModifier; }
    bool postKeyChord(const KeyChord&, HeldModifiers) override { return false; }
    Outcome postKeyChordTo(const RunningApplication&, const KeyChord&, HeldModifiers) override {
        return Outcome::failed;
    }
};

} // namespace

std::optional<PlatformServices> createWaylandPlatform(const WaylandOffer& offer) {
    if (!offer.offersDataControl())
        return std::nullopt;
    auto desktopEntries = std::make_shared<DesktopEntryIndex>();
    PlatformServices services;
    services.workspace = std::make_shared<BlindWorkspace>();
    services.keystrokes = std::make_shared<NoKeystrokes>();
    services.globalShortcut = std::make_shared<UngrabbableShortcut>();
    services.fileTypes = std::make_shared<MimeDatabaseFileTypeLookup>();
    services.applications = std::make_shared<DesktopEntryCatalogue>(std::move(desktopEntries));
    services.compositor = std::make_shared<WaylandCompositor>();
    // Clicks outside our windows are not ours to see: the panel closes when it loses the keyboard.
    services.pointerWatch = nullptr;
    if (!services.pasteboard)
        return std::nullopt;
    return services;
}
