/*
 * Opens a short-lived connection to a compositor, collects the globals it advertises and answers
 * questions about that list without touching the connection again. Control runs from
 * probeSession() through probe(), which settles the socket path, to connectTo() for the socket and
 * listGlobals() for the exchange, whose listeners fill one Listing on probe()'s stack. The outcome
 * is a plain WaylandOffer: either a complete list, or a failure text with no globals. Its methods
 * compare that list with the names and versions in the generated protocol descriptions.
 */
#include "platform/wayland/WaylandProbe.h"

#include "ext-data-control-v1-client-protocol.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The name searched for and the version used as a cap both come from this one description, so they
// cannot drift apart.
const wl_interface& interfaceOf(WaylandManager manager) {
    switch (manager) {
    case WaylandManager::WlrDataControl:
        return zwlr_data_control_manager_v1_interface;
    case WaylandManager::ExtDataControl:
        return ext_data_control_manager_v1_interface;
    case WaylandManager::ForeignToplevel:
        return zwlr_foreign_toplevel_manager_v1_interface;
    case WaylandManager::VirtualKeyboard:
        return zwp_virtual_keyboard_manager_v1_interface;
    }
    Q_UNREACHABLE();
}

// This order is the order of describe()'s text. A manager added to the enum must be added here by
// hand, or describe() leaves it out.
constexpr WaylandManager allManagers[] = {WaylandManager::WlrDataControl, WaylandManager::ExtDataControl,
                                          WaylandManager::ForeignToplevel, WaylandManager::VirtualKeyboard};

WaylandOffer failed(const QString& why) {
    WaylandOffer offer;
    offer.failure = why;
    return offer;
}

QString systemError(const char* what, int error) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(error)));
}

// A socket connected to the compositor at `path`, or -1 with `why`. Non-blocking from the start: a
// compositor whose listening queue is full must not keep connect() waiting, and the probe only ever
// reads after poll() said there is something.
int connectTo(const QString& path, QString* why) {
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The >= keeps one byte for the terminating zero, which the zeroed address supplies. With a
    // sun_path of 108 bytes, a path of 107 bytes fits and one of 108 is refused.
    if (native.size() >= static_cast<qsizetype>(sizeof address.sun_path)) {
        *why = QStringLiteral("socket path too long: %1").arg(path);
        return -1;
    }
    std::memcpy(address.sun_path, native.constData(), native.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *why = systemError("socket", errno);
        return -1;
    }
    // On a non-blocking Unix socket this succeeds or fails at once: a full listening queue gives
    // EAGAIN, which is reported like any other failure and not retried.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        *why = QStringLiteral("cannot connect to %1: %2")
                   .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
        return -1;
    }
    return fd;
}

// The user data of both listeners, so it must outlive their proxies; listGlobals() destroys those
// before it returns.
struct Listing {
    QList<WaylandGlobal> globals;
    bool done = false;
};

void onGlobal(void* data, wl_registry*, uint32_t, const char* interface, uint32_t version) {
    // The interface string belongs to the event and is gone after the callback, hence the copy.
    // The global's numeric name is dropped because the probe binds nothing.
    static_cast<Listing*>(data)->globals.append({QString::fromUtf8(interface), version});
}

// Does nothing, but the slot must be filled: libwayland aborts on an event whose listener entry is
// null.
void onGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registryListener = {onGlobal, onGlobalRemove};

void onSyncDone(void* data, wl_callback*, uint32_t) {
    static_cast<Listing*>(data)->done = true;
}

const wl_callback_listener syncListener = {onSyncDone};

// Why the connection failed: the error libwayland recorded, else errno of the call that failed (a
// flush into a socket the compositor has closed fails with EPIPE without recording it).
QString displayError(wl_display* display) {
    // Call this straight after the failing call, since the fallback reads errno as it stands.
    const int recorded = wl_display_get_error(display);
    const int error = recorded ? recorded : errno;
    if (error == EPROTO)
        return QStringLiteral("protocol error");
    if (error == EINVAL) // what libwayland reports when it cannot make sense of a message
        return QStringLiteral("malformed message from the compositor");
    if (error == EPIPE || error == ECONNRESET)
        return QStringLiteral("the compositor closed the connection");
    return QString::fromLocal8Bit(std::strerror(error));
}

// Lists the globals: a registry, then a sync whose done comes after every global (events arrive in
// order). wl_display_roundtrip() would wait for ever on a compositor that does not answer, so this is
// the same exchange with poll() and a deadline.
QString listGlobals(wl_display* display, std::chrono::milliseconds deadline, Listing* listing) {
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, listing);
    wl_callback* sync = wl_display_sync(display);
    wl_callback_add_listener(sync, &syncListener, listing);

    using Clock = std::chrono::steady_clock;
    // One end for the whole exchange, not for each wait: with 2000 ms, a first batch of events at
    // 1500 leaves 500 for the rest.
    const Clock::time_point end = Clock::now() + deadline;
    QString failure;
    const int fd = wl_display_get_fd(display);
    while (!listing->done && failure.isEmpty()) {
        // Non-zero means events are already queued; they must be dispatched first, and may set
        // done. Once this returns 0, each path below has to read or cancel, or the announced read
        // stays outstanding.
        if (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0)
                failure = displayError(display);
            continue;
        }
        short events = POLLIN;
        // Sends the two requests above; without it the compositor has nothing to answer. EAGAIN
        // means the socket's buffer is full and the rest is still queued, so the poll also waits
        // for room to write.
        if (wl_display_flush(display) < 0) {
            if (errno != EAGAIN) {
                failure = displayError(display); // before anything else can change errno
                wl_display_cancel_read(display);
                break;
            }
            events |= POLLOUT;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        pollfd descriptor{fd, events, 0};
        // A negative timeout would make poll() wait for ever, so a spent deadline counts as a
        // timeout without polling. The cast truncates, so 0.4 ms left is already spent.
        const int ready = left.count() > 0 ? ::poll(&descriptor, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) {
            wl_display_cancel_read(display);
            continue;
        }
        if (ready <= 0) {
            wl_display_cancel_read(display);
            failure = ready == 0 ? QStringLiteral("no answer within %1 ms").arg(deadline.count())
                                 : systemError("poll", errno);
            break;
        }
        // A hang-up or error goes on to the read, which turns it into a failure.
        if (!(descriptor.revents & (POLLIN | POLLHUP | POLLERR))) {
            wl_display_cancel_read(display); // only writable: flush again
            continue;
        }
        // Reading only queues the events; dispatching runs the listeners that fill the listing and
        // set done. A failed read has already given up the announced read, so no cancel is due.
        if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0)
            failure = displayError(display);
    }
    // onSyncDone() leaves its callback alive, so it is destroyed here once, whether or not the
    // answer came.
    wl_callback_destroy(sync);
    wl_registry_destroy(registry);
    return failure;
}

} // namespace

quint32 WaylandOffer::offeredVersion(WaylandManager manager) const {
    const QString name = WaylandProbe::interfaceName(manager);
    quint32 version = 0;
    for (const WaylandGlobal& global : globals) {
        // Should an interface be advertised twice, say as versions 1 and 2, the result is 2.
        if (global.interface == name)
            version = std::max(version, global.version);
    }
    return version;
}

quint32 WaylandOffer::usableVersion(WaylandManager manager) const {
    // Offered 4 and described 3 gives 3; not offered stays 0.
    return std::min(offeredVersion(manager), WaylandProbe::describedVersion(manager));
}

int WaylandOffer::seatCount() const {
    return static_cast<int>(std::count_if(globals.cbegin(), globals.cend(), [](const WaylandGlobal& g) {
        return g.interface == QLatin1String(wl_seat_interface.name);
    }));
}

bool WaylandOffer::offersDataControl() const {
    // A wlr manager of version 1 is not enough alone, but does no harm beside an ext one. A failed
    // probe has no globals, so the answer is false.
    return seatCount() > 0 && (usableVersion(WaylandManager::WlrDataControl) >= 2 ||
                               usableVersion(WaylandManager::ExtDataControl) >= 1);
}

QString WaylandOffer::describe() const {
    if (!connected)
        return QStringLiteral("none (%1)").arg(failure);
    QStringList offered;
    for (WaylandManager manager : allManagers) {
        // Shows the offered version, not the usable one, so a manager can be listed here that
        // offersDataControl() turns down.
        if (const quint32 version = offeredVersion(manager))
            offered << QStringLiteral("%1 v%2").arg(WaylandProbe::interfaceName(manager)).arg(version);
    }
    return offered.isEmpty() ? QStringLiteral("none (the compositor offers none of the managers)")
                             : offered.join(QLatin1String(", "));
}

namespace WaylandProbe {

QString interfaceName(WaylandManager manager) {
    return QString::fromLatin1(interfaceOf(manager).name);
}

quint32 describedVersion(WaylandManager manager) {
    return static_cast<quint32>(interfaceOf(manager).version);
}

WaylandOffer probeSession(std::chrono::milliseconds deadline) {
    const QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (display.isEmpty())
        return failed(QStringLiteral("WAYLAND_DISPLAY is not set"));
    return probe(display, deadline);
}

WaylandOffer probe(const QString& display, std::chrono::milliseconds deadline) {
    QString path = display;
    // With XDG_RUNTIME_DIR at /run/user/1000, wayland-1 becomes /run/user/1000/wayland-1. An
    // absolute path does not need the variable.
    if (!QDir::isAbsolutePath(display)) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return failed(QStringLiteral("XDG_RUNTIME_DIR is not set for %1").arg(display));
        path = QDir(runtime).filePath(display);
    }
    QString why;
    const int fd = connectTo(path, &why);
    if (fd < 0)
        return failed(why);
    // The display takes the socket over (and closes it on disconnect); not when it cannot be made.
    wl_display* connection = wl_display_connect_to_fd(fd);
    if (!connection) {
        ::close(fd);
        return failed(systemError("wl_display_connect_to_fd", errno));
    }
    Listing listing;
    const QString failure = listGlobals(connection, deadline, &listing);
    // The registry and callback are already destroyed, and the failure is already text, so nothing
    // needs the display after this.
    wl_display_disconnect(connection);
    if (!failure.isEmpty())
        return failed(QStringLiteral("%1: %2").arg(path, failure));
    WaylandOffer offer;
    // Set only once the sync was answered; a list cut short by an error or the deadline is dropped
    // above.
    offer.connected = true;
    offer.globals = std::move(listing.globals);
    return offer;
}

} // namespace WaylandProbe
