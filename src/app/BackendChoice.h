#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Which platform backend a session runs, decided once at start before Qt opens its display, from what
// the session offers. Plain logic: the caller probes the compositor.
enum class Backend { x11, wayland };

// What a Wayland session offers a clipboard manager, as the probe found it.
struct WaylandSessionOffer {
    // False when the compositor could not be reached; `summary` then says why.
    bool connected = false;
    // A data-control manager and a seat: capture and writing work without focus.
    bool dataControl = false;
    // The managers offered with their versions, or why none could be read.
    QString summary;
};

struct BackendChoice {
    Backend backend = Backend::x11;
    // Qt's platform plugins for our own windows, in the order tried: on the Wayland backend they are
    // native Wayland windows (they need no XWayland, and the compositor gives them the keyboard and
    // gives it back when they close), or XWayland's where Qt's Wayland plugin is not installed; on X11
    // they must be X11 windows, as the X11 backend works through Qt's xcb connection.
    QByteArray qtPlatform;
    // For the line at start and for --version: which backend, and why.
    QString description;
};

// `waylandSession` is the offer of $WAYLAND_DISPLAY's compositor, or nothing when the variable is not
// set. `waylandBuilt` says whether this build has the Wayland backend at all.
BackendChoice chooseBackend(const std::optional<WaylandSessionOffer>& waylandSession, bool waylandBuilt);
