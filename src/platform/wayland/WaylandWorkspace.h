#pragma once

#include "platform/Workspace.h"

#include <memory>

class DesktopEntryIndex;
class WaylandConnection;
struct zwlr_foreign_toplevel_handle_v1;

// The frontmost application of a wlroots compositor (sway and others), from the foreign-toplevel
// protocol: the compositor tells us of every toplevel window, its app_id, its title and whether it is
// the activated one, and we keep what it tells. frontmostApplication() costs no round trip: it
// dispatches what has already arrived and reads the kept state, since it runs in every capture.
//
// A toplevel's app_id is what its toolkit declares as the application (GTK: the application ID or
// program name; Qt: the desktop file name; foot: "foot"), the Wayland counterpart of both the GTK
// application ID and the WM class on X11: it is resolved to a desktop entry by the same rules
// (identifyApplication). Wayland tells no process, so there is no process identifier, nor any program
// to go by.
//
// Our own windows are toplevels like any other: when Vellumo's window is activated, it is the
// frontmost application, as on X11 (its app_id is our desktop file name).
class WaylandWorkspace final : public Workspace {
  public:
    // Null when the compositor offers no zwlr_foreign_toplevel_manager_v1 (GNOME, KDE, weston): then
    // nothing tells which application is in front. The connection is dispatched on the main thread.
    static std::shared_ptr<WaylandWorkspace> create(std::shared_ptr<WaylandConnection> connection,
                                                    std::shared_ptr<DesktopEntryIndex> desktopEntries);
    ~WaylandWorkspace() override;

    std::shared_ptr<RunningApplication> frontmostApplication() override;
    // The toplevel activated last whose app_id is not ours (our panel and bubble are toplevels that
    // the compositor activates), after a round trip.
    std::shared_ptr<RunningApplication> lastActiveOtherApplication() override;

    struct Private;

  private:
    explicit WaylandWorkspace(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};

// For the keystroke poster of the same connection: whether `application` is a toplevel of this backend
// that is activated now, as the compositor last said (no round trip: the caller makes one). False for a
// handle of any other kind, and for a toplevel that has closed.
bool waylandToplevelIsActivated(const RunningApplication& application);
