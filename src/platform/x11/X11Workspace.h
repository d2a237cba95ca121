#pragma once

#include "platform/Workspace.h"

#include <QByteArray>

#include <memory>

// The frontmost application of an EWMH window manager: the owner of _NET_ACTIVE_WINDOW. Identity:
// the desktop-entry ID from _GTK_APPLICATION_ID or _KDE_NET_WM_DESKTOP_FILE, else that of the entry
// whose StartupWMClass is the window's WM_CLASS class, else that of the entry whose ID is the class
// or instance (ignoring case), else the WM_CLASS class itself. Desktop entries are scanned once and
// kept (DesktopEntryIndex), so a lookup is two round trips to the server and a few hash lookups.
class X11Workspace final : public Workspace {
  public:
    // Null when the display cannot be opened. An empty name means $DISPLAY.
    static std::unique_ptr<X11Workspace> create(const QByteArray& displayName);
    ~X11Workspace() override;

    std::shared_ptr<RunningApplication> frontmostApplication() override;

  private:
    struct Private;
    explicit X11Workspace(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};
