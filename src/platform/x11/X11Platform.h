#pragma once

#include "platform/PlatformServices.h"

#include <optional>

// The X11 backend's services: the clipboard through Qt and xcb, the workspace through EWMH, keystrokes
// through XTEST, the global shortcut as a key grab, the compositor from _NET_WM_CM_Sn, installed
// applications from the XDG desktop entries, file types from the shared MIME-info database. No value when Qt
// does not run on xcb (Wayland without XWayland, offscreen) or the display cannot be opened. Call on the main
// thread, after QGuiApplication exists.
std::optional<PlatformServices> createX11Platform();
