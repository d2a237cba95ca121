/*
 * Opens and closes X connections and wraps the requests that the backend repeats on them:
 * interning atoms, reading properties and emptying the event queue. Both lookups send their whole
 * batch of requests before waiting for the first reply, so a batch costs about one round trip.
 * Results stay in the order of the names passed in, and a failed entry leaves a gap rather than
 * shifting the others. The atom cache has no lock, so callers must not share a connection between
 * threads at the same time.
 */
#include "platform/x11/Xcb.h"

#include <QGuiApplication>

namespace x11 {

xcb_connection_t* qtConnection() {
    auto* application = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return application ? application->connection() : nullptr;
}

std::shared_ptr<Connection> Connection::open(const QByteArray& displayName) {
    int screenNumber = 0;
    xcb_connection_t* connection =
        xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), &screenNumber);
    // xcb_connect returns a connection object even on failure, so the error state is tested
    // instead of null, and the failed object must still be disconnected to free it.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // The iterator only steps forward: screen 2 takes two steps from screen 0. A number past the
    // last screen runs rem down to 0, which is refused below.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0) {
        xcb_disconnect(connection);
        return nullptr;
    }
    return std::shared_ptr<Connection>(new Connection(connection, screens.data->root, screenNumber));
}

Connection::Connection(xcb_connection_t* connection, xcb_window_t root, int screenNumber)
    : m_connection(connection), m_root(root), m_screenNumber(screenNumber) {}

Connection::~Connection() {
    xcb_disconnect(m_connection);
}

void Connection::discardEvents() {
    // Polling does not block, and gives null once the queue is empty or the connection has failed,
    // so the loop ends either way.
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection))
        std::free(event);
}

std::vector<xcb_atom_t> Connection::atoms(const std::vector<QByteArray>& names) {
    std::vector<xcb_atom_t> result(names.size(), XCB_NONE);
    std::vector<std::optional<xcb_intern_atom_cookie_t>> cookies(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        if (const auto it = m_atomsByName.constFind(names[i]); it != m_atomsByName.constEnd())
            result[i] = *it;
        else
            cookies[i] = xcb_intern_atom(m_connection, 0, uint16_t(names[i].size()), names[i].constData());
    }
    for (size_t i = 0; i < names.size(); ++i) {
        if (!cookies[i])
            continue;
        xcb_generic_error_t* error = nullptr;
        Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(m_connection, *cookies[i], &error));
        std::free(error);
        // A failed name stays XCB_NONE and is not cached, so the next call asks the server again.
        if (!reply)
            continue;
        result[i] = reply->atom;
        m_atomsByName.insert(names[i], reply->atom);
    }
    return result;
}

std::optional<Connection::Property> Connection::property(xcb_window_t window, xcb_atom_t property,
                                                         uint32_t maxBytes) {
    return properties(window, {property}, maxBytes).front();
}

std::vector<std::optional<Connection::Property>>
Connection::properties(xcb_window_t window, const std::vector<xcb_atom_t>& names, uint32_t maxBytes) {
    std::vector<xcb_get_property_cookie_t> cookies;
    cookies.reserve(names.size());
    // The length is counted in 4-byte units, rounded up: maxBytes 5 asks for 2 units and may
    // return 8 bytes. A longer value is cut off without notice.
    for (const xcb_atom_t name : names)
        cookies.push_back(xcb_get_property(m_connection, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                           (maxBytes + 3) / 4));
    std::vector<std::optional<Property>> result(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        // A window that has gone answers with an error: the reply is null and the property missing.
        xcb_generic_error_t* error = nullptr;
        Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(m_connection, cookies[i], &error));
        std::free(error);
        // For a property the window lacks, the server sends a normal reply with type None, not an
        // error.
        if (!reply || reply->type == XCB_NONE)
            continue;
        result[i] = Property{reply->type, reply->format,
                             QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                        xcb_get_property_value_length(reply.get()))};
    }
    return result;
}

} // namespace x11
