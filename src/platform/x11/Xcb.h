#pragma once

// Internal to the X11 backend: only its .cpp files include this (and with it the xcb headers).

#include <xcb/xcb.h>

#include <QByteArray>
#include <QHash>

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace x11 {

// Qt's own connection to the display (its windows, our clipboard ownership, a popup's keyboard grab
// are made on it), or null when Qt does not run on xcb.
xcb_connection_t* qtConnection();

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
// xcb hands out replies and events allocated with malloc.
template <typename T> using Owned = std::unique_ptr<T, FreeDeleter>;

// One xcb connection, used by one thread at a time. Closing it destroys every window made on it.
class Connection {
  public:
    // No value when the display cannot be opened. An empty name means $DISPLAY.
    static std::shared_ptr<Connection> open(const QByteArray& displayName);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    xcb_connection_t* get() const { return m_connection; }
    xcb_window_t root() const { return m_root; }
    int screenNumber() const { return m_screenNumber; }
    bool hasError() const { return xcb_connection_has_error(m_connection) != 0; }
    // For a connection that never reads its events: errors of requests without replies queue up as
    // events, and would pile up for the life of the process.
    void discardEvents();

    // Interns the names in one round trip (all requests first, then the replies), cached.
    std::vector<xcb_atom_t> atoms(const std::vector<QByteArray>& names);
    xcb_atom_t atom(const QByteArray& name) { return atoms({name}).front(); }

    // The whole value of a property (up to maxBytes), or no value when it is missing or the window
    // has gone. Format 32 values come back as 32-bit numbers in the machine's byte order.
    struct Property {
        xcb_atom_t type = XCB_NONE;
        uint8_t format = 0;
        QByteArray value;
    };
    std::optional<Property> property(xcb_window_t window, xcb_atom_t property, uint32_t maxBytes = 65536);
    // Several properties of one window in one round trip.
    std::vector<std::optional<Property>> properties(xcb_window_t window, const std::vector<xcb_atom_t>& names,
                                                    uint32_t maxBytes = 65536);

  private:
    Connection(xcb_connection_t* connection, xcb_window_t root, int screenNumber);

    xcb_connection_t* m_connection;
    xcb_window_t m_root;
    int m_screenNumber;
    QHash<QByteArray, xcb_atom_t> m_atomsByName;
};

} // namespace x11
