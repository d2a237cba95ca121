#pragma once

#include "platform/RunningApplication.h"

#include <memory>

// The running applications, as far as the clipboard's users need them. Used on the main thread, in
// every capture of a change, so lookups are cheap.
class Workspace {
  public:
    virtual ~Workspace() = default;

    // The application in front, or nullptr when no window is active.
    virtual std::shared_ptr<RunningApplication> frontmostApplication() = 0;

    // Whether this desktop tells us which application is in front at all. A Wayland compositor without
    // a protocol for other clients' windows does not: frontmostApplication() is then always nullptr,
    // copies have no source, and whether a copy comes from an excluded application cannot be known.
    virtual bool tellsFrontmostApplication() const { return true; }

    // The application whose window was active last, not counting this application's own windows:
    // where the keyboard goes back to when a window of ours took it. Where our windows never take the
    // activation from others (X11: the panel grabs the keyboard, the bubble is never active), the
    // application in front.
    virtual std::shared_ptr<RunningApplication> lastActiveOtherApplication() {
        return frontmostApplication();
    }

  protected:
    Workspace() = default;
};
