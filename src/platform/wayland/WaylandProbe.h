#pragma once

#include <QList>
#include <QString>

#include <chrono>

// The Wayland managers a clipboard manager can use, each from a protocol of src/platform/wayland/protocols.
enum class WaylandManager {
    WlrDataControl,  // zwlr_data_control_manager_v1: capture and writing (wlroots, KDE Plasma 5.27)
    ExtDataControl,  // ext_data_control_manager_v1: its successor (newer wlroots, KDE Plasma 6)
    ForeignToplevel, // zwlr_foreign_toplevel_manager_v1: the frontmost application, activation
    VirtualKeyboard, // zwp_virtual_keyboard_manager_v1: the paste keystroke
};

// One global the compositor advertises, as it advertises it.
struct WaylandGlobal {
    QString interface;
    quint32 version = 0;
};

// What a compositor offers, read once through the registry of a short connection of its own: which
// backend a session can use is decided from this before anything else connects (Qt's Wayland platform
// included). Plain data; no Wayland types, so that nothing outside src/platform/wayland needs
// Wayland's headers.
struct WaylandOffer {
    // False without a compositor that answered: no WAYLAND_DISPLAY, no socket there, a connection that
    // failed or a compositor that did not answer in time. Then `failure` says which, and nothing is
    // offered.
    bool connected = false;
    QString failure;
    // Every global, in the order advertised.
    QList<WaylandGlobal> globals;

    // The highest version the compositor advertises of the manager; 0 when it offers none.
    quint32 offeredVersion(WaylandManager manager) const;
    // The version to bind: the offered one, at most the one our protocol description knows.
    quint32 usableVersion(WaylandManager manager) const;
    int seatCount() const;
    // Capture and writing need a data-control manager of a version with everything we use (the
    // wlr one since version 2, which added the primary selection) and a seat.
    bool offersDataControl() const;
    // For a line at start and for --version: "none (why)" or the managers offered with their versions,
    // e.g. "zwlr_data_control_manager_v1 v2, zwlr_foreign_toplevel_manager_v1 v3, ...".
    QString describe() const;
};

namespace WaylandProbe {

// The manager's interface name and the version our protocol description has (from the generated code).
QString interfaceName(WaylandManager manager);
quint32 describedVersion(WaylandManager manager);

// Probes the compositor of this session: $WAYLAND_DISPLAY (never the library's default wayland-0, nor
// a WAYLAND_SOCKET handed to the toolkit).
WaylandOffer probeSession(std::chrono::milliseconds deadline = std::chrono::seconds(2));

// Probes the compositor at `display`: an absolute socket path, or a name in $XDG_RUNTIME_DIR. Returns
// within about `deadline` whatever the other end does (a compositor that hangs must not hang us).
WaylandOffer probe(const QString& display, std::chrono::milliseconds deadline = std::chrono::seconds(2));

} // namespace WaylandProbe
