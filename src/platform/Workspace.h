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

  protected:
    Workspace() = default;
};
