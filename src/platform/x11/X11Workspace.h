#pragma once

#include "platform/Workspace.h"

#include <QByteArray>

#include <cstdint>

#include <memory>

class DesktopEntryIndex;

// The frontmost application of an EWMH window manager: the owner of _NET_ACTIVE_WINDOW. This class
// only gathers the window's properties; identifyApplication() turns them into an identity. Desktop
// entries are scanned once and kept (DesktopEntryIndex), so a lookup is two round trips to the server
// and a few hash lookups.
class X11Workspace final : public Workspace {
  public:
    // Null when the display cannot be opened. An empty name means $DISPLAY.
    static std::unique_ptr<X11Workspace> create(const QByteArray& displayName,
                                                std::shared_ptr<DesktopEntryIndex> desktopEntries);
    ~X11Workspace() override;

    std::shared_ptr<RunningApplication> frontmostApplication() override;

  private:
    struct Private;
    explicit X11Workspace(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};

// The X window a running application of this backend stands for (the client window that was active);
// 0 (None) for a handle of any other kind.
uint32_t x11WindowOf(const RunningApplication& application);
