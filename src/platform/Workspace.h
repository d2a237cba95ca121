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

  protected:
    Workspace() = default;
};
