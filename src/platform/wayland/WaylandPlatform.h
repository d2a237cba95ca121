#pragma once

#include "platform/PlatformServices.h"
#include "platform/wayland/WaylandProbe.h"

#include <optional>

// The Wayland backend's services, for a compositor that offers a data-control manager (see
// WaylandOffer::offersDataControl): the clipboard through data-control on a connection and thread of
// its own, the workspace through foreign toplevels, keystrokes through one virtual keyboard,
// installed applications from the XDG desktop entries, file types from the shared MIME-info database.
// What the compositor does not offer is missing in the way the interfaces allow: no application in
// front (exclusions then stop capture), no keystrokes (the paste stays on the clipboard), no global
// shortcut (the compositor's own binding of `vellumo --toggle` opens the panel). No value when the
// clipboard cannot be had. Call on the main thread, after QGuiApplication exists.
std::optional<PlatformServices> createWaylandPlatform(const WaylandOffer& offer);
