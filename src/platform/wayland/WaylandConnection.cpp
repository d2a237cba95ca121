/*
 * Connects to the compositor, keeps a list of the globals it advertises, and feeds incoming events
 * to their listeners. open() fills the list with one roundtrip, and bind() then looks interfaces
 * up in it. After that, socket activity reaches dispatchPending() through the notifier, while
 * callers can also dispatch or wait directly.
 */
#include "platform/wayland/WaylandConnection.h"

#include <wayland-client.h>

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <poll.h>

void WaylandConnection::global(void* data, wl_registry*, uint32_t name, const char* interface,
                               uint32_t version) {
    static_cast<WaylandConnection*>(data)->m_globals.append({name, QString::fromUtf8(interface), version});
}

void WaylandConnection::globalRemove(void* data, wl_registry*, uint32_t name) {
    // Only the list entry goes, so later bind() calls skip this global; a proxy already bound to
    // it is left alone.
    static_cast<WaylandConnection*>(data)->m_globals.removeIf(
        [name](const Global& global) { return global.name == name; });
}

namespace {
const wl_registry_listener registryListener = {&WaylandConnection::global, &WaylandConnection::globalRemove};
} // namespace

std::shared_ptr<WaylandConnection> WaylandConnection::open(const QString& display) {
    const QByteArray name = display.isEmpty() ? qgetenv("WAYLAND_DISPLAY") : display.toLocal8Bit();
    if (name.isEmpty())
        return nullptr;
    wl_display* connection = wl_display_connect(name.constData());
    if (!connection)
        return nullptr;
    // From here the destructor cleans up, so the early return below needs no disconnect of its
    // own.
    std::shared_ptr<WaylandConnection> self(new WaylandConnection);
    self->m_display = connection;
    self->m_registry = wl_display_get_registry(connection);
    wl_registry_add_listener(self->m_registry, &registryListener, self.get());
    // The registry announces its globals during this wait; before it, m_globals is empty and the
    // seat could not be found.
    if (wl_display_roundtrip(connection) < 0)
        return nullptr;
    self->m_seat = static_cast<wl_seat*>(self->bind(&wl_seat_interface, 1, 1));

    self->m_notifier = new QSocketNotifier(wl_display_get_fd(connection), QSocketNotifier::Read, self.get());
    connect(self->m_notifier, &QSocketNotifier::activated, self.get(), &WaylandConnection::onReadable);
    return self;
}

WaylandConnection::~WaylandConnection() {
    // The notifier watches the display's descriptor and the proxies belong to the display, so
    // wl_display_disconnect() comes last.
    delete m_notifier;
    if (m_seat)
        wl_seat_destroy(m_seat);
    if (m_registry)
        wl_registry_destroy(m_registry);
    if (m_display)
        wl_display_disconnect(m_display);
}

void* WaylandConnection::bind(const wl_interface* interface, uint32_t minVersion, uint32_t maxVersion) {
    const QString wanted = QString::fromUtf8(interface->name);
    for (const Global& global : m_globals) {
        if (global.interface != wanted || global.version < minVersion)
            continue;
        // With maxVersion 1, a global offered at version 7 is bound at 1.
        return wl_registry_bind(m_registry, global.name, interface, std::min(global.version, maxVersion));
    }
    return nullptr;
}

void WaylandConnection::onReadable() {
    dispatchPending();
    if (hasError())
        m_notifier->setEnabled(false); // the socket stays readable (closed) and would spin the loop
}

void WaylandConnection::dispatchPending() {
    // The library's way for one reader among others: announce the read, read only when the socket
    // has something (a read on an empty socket would wait), then dispatch what was read along with
    // anything queued by an earlier roundtrip.
    if (wl_display_prepare_read(m_display) == 0) {
        // Timeout 0 returns at once. Hang-up and error also lead to the read, which records the
        // failure that hasError() reports.
        pollfd socket{wl_display_get_fd(m_display), POLLIN, 0};
        if (::poll(&socket, 1, 0) > 0 && (socket.revents & (POLLIN | POLLHUP | POLLERR)))
            wl_display_read_events(m_display);
        else
            wl_display_cancel_read(m_display);
    }
    wl_display_dispatch_pending(m_display);
    wl_display_flush(m_display);
}

bool WaylandConnection::roundtrip() {
    return wl_display_roundtrip(m_display) >= 0;
}

bool WaylandConnection::flush() {
    // EAGAIN means the socket is full for now: the rest stays queued for a later flush.
    return wl_display_flush(m_display) >= 0 || errno == EAGAIN;
}

bool WaylandConnection::hasError() const {
    return wl_display_get_error(m_display) != 0;
}
