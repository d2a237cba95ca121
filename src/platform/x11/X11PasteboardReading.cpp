#include "platform/x11/X11PasteboardReading.h"

#include "platform/x11/Xcb.h"

#include <QHash>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;
using x11::Owned;

// Pieces in which a property is fetched: keeps single replies (and the copies made of them) small.
constexpr qint64 pieceBytes = 4 * 1024 * 1024;
// A list of targets is a few dozen atoms; a megabyte of them is an owner gone wrong.
constexpr qint64 maximumTargetListBytes = 1024 * 1024;

int eventType(const xcb_generic_event_t* event) {
    return event->response_type & ~0x80;
}

// The conversation with the selection owner (ICCCM 2.4 to 2.7):
//  - ConvertSelection(CLIPBOARD, target, our property, timestamp) asks the owner to put the data on
//    a property of our window; the owner answers with SelectionNotify, naming the property, or None
//    when it refuses. Without an owner the server answers None itself. An owner that is stopped or
//    hung answers never: every wait here is bounded by the session's deadline, through poll() on the
//    connection's socket.
//  - The timestamp is a real server time, got from the PropertyNotify of a zero-length append to our
//    own window: owners may refuse CurrentTime, and a real time lets them tell which copy we mean.
//  - A large answer comes either as one big property (read in pieces, its size checked before any
//    byte is fetched) or by the INCR protocol: the property holds type INCR and a lower bound of the
//    size; deleting it asks for the first chunk, and deleting each chunk asks for the next, until a
//    chunk of length zero. The limit is checked on every chunk as it arrives, so endless data is
//    abandoned once it passes the limit.
//  - An abandoned INCR transfer leaves its owner waiting on our property. Later reads of the session
//    use a fresh property, so the old owner's leftovers cannot be taken for a new answer.
class X11PasteboardReading final : public PasteboardReading {
  public:
    X11PasteboardReading(QByteArray displayName, Clock::time_point deadline)
        : m_displayName(std::move(displayName)), m_deadline(deadline) {}

    std::optional<QStringList> types() override;
    DataRead data(const QString& type, qint64 maxBytes) override;

  private:
    bool connect();
    // The first event that matches, or null when the deadline passed or the connection broke.
    template <typename Match> Owned<xcb_generic_event_t> waitForEvent(Match match);
    DataRead convert(xcb_atom_t target, qint64 maxBytes);
    DataRead readIncrementally(xcb_atom_t property, qint64 maxBytes);
    // Fetches the property in pieces, deleting it with the last one. tooLarge as soon as more than
    // maxBytes have come.
    ReadStatus fetch(xcb_atom_t property, qint64 maxBytes, QByteArray& out);
    ReadStatus failure() const { return m_expired ? ReadStatus::timedOut : ReadStatus::absent; }
    void abandonProperty();
    bool deadlinePassed();

    QByteArray m_displayName;
    Clock::time_point m_deadline;
    std::shared_ptr<x11::Connection> m_connection;
    bool m_connectTried = false;
    bool m_expired = false;
    xcb_connection_t* m_c = nullptr;
    xcb_window_t m_window = XCB_NONE;
    xcb_atom_t m_clipboard = XCB_NONE;
    xcb_atom_t m_targets = XCB_NONE;
    xcb_atom_t m_incr = XCB_NONE;
    xcb_atom_t m_property = XCB_NONE;
    int m_propertyGeneration = 0;
    xcb_timestamp_t m_time = XCB_CURRENT_TIME;
    std::optional<std::optional<QStringList>> m_types;
};

bool X11PasteboardReading::deadlinePassed() {
    if (!m_expired && Clock::now() >= m_deadline)
        m_expired = true;
    return m_expired;
}

bool X11PasteboardReading::connect() {
    if (m_connectTried)
        return m_c && !m_expired && !m_connection->hasError();
    m_connectTried = true;
    if (deadlinePassed())
        return false;
    m_connection = x11::Connection::open(m_displayName);
    if (!m_connection)
        return false;
    m_c = m_connection->get();
    const auto atoms =
        m_connection->atoms({"CLIPBOARD", "TARGETS", "INCR", "VELLUMO_SELECTION_0", "VELLUMO_TIMESTAMP"});
    m_clipboard = atoms[0];
    m_targets = atoms[1];
    m_incr = atoms[2];
    m_property = atoms[3];
    const xcb_atom_t timestampProperty = atoms[4];

    m_window = xcb_generate_id(m_c);
    const uint32_t eventMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, m_connection->root(), -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &eventMask);
    xcb_change_property(m_c, XCB_PROP_MODE_APPEND, m_window, timestampProperty, XCB_ATOM_STRING, 8, 0,
                        nullptr);
    const auto event = waitForEvent([&](const xcb_generic_event_t* e) {
        if (eventType(e) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(e);
        return notify->window == m_window && notify->atom == timestampProperty;
    });
    if (!event)
        return false;
    m_time = reinterpret_cast<const xcb_property_notify_event_t*>(event.get())->time;
    return true;
}

template <typename Match> Owned<xcb_generic_event_t> X11PasteboardReading::waitForEvent(Match match) {
    xcb_flush(m_c);
    for (;;) {
        while (xcb_generic_event_t* raw = xcb_poll_for_event(m_c)) {
            Owned<xcb_generic_event_t> event(raw);
            // Errors (response type 0) of our own requests, such as a property deleted twice, are
            // dropped here like any other event that is not the one awaited.
            if (eventType(raw) != 0 && match(raw))
                return event;
        }
        if (m_connection->hasError() || deadlinePassed())
            return nullptr;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now());
        pollfd descriptor{xcb_get_file_descriptor(m_c), POLLIN, 0};
        const int ready = ::poll(&descriptor, 1, int(std::clamp<qint64>(left.count(), 0, 60'000)));
        if (ready < 0 && errno != EINTR)
            return nullptr;
    }
}

std::optional<QStringList> X11PasteboardReading::types() {
    if (m_types)
        return *m_types;
    std::optional<QStringList> result;
    if (connect()) {
        const DataRead read = convert(m_targets, maximumTargetListBytes);
        if (read.ok()) {
            std::vector<xcb_atom_t> atoms(size_t(read.bytes.size()) / sizeof(xcb_atom_t));
            std::memcpy(atoms.data(), read.bytes.constData(), atoms.size() * sizeof(xcb_atom_t));
            std::erase(atoms, xcb_atom_t(XCB_NONE));
            QStringList names;
            for (const QByteArray& name : m_connection->atomNames(atoms)) {
                if (!name.isEmpty() && !names.contains(QString::fromLatin1(name)))
                    names.append(QString::fromLatin1(name));
            }
            result = names;
        }
    }
    m_types = result;
    return result;
}

DataRead X11PasteboardReading::data(const QString& type, qint64 maxBytes) {
    if (!connect())
        return {failure(), {}};
    // Interned, not looked up: an owner may offer a type whose atom does not exist yet. Qt, for one,
    // interns its targets' atoms only when it is first asked for TARGETS.
    return convert(m_connection->atom(type.toLatin1()), maxBytes);
}

DataRead X11PasteboardReading::convert(xcb_atom_t target, qint64 maxBytes) {
    if (deadlinePassed())
        return {ReadStatus::timedOut, {}};
    xcb_convert_selection(m_c, m_window, m_clipboard, target, m_property, m_time);
    const auto event = waitForEvent([&](const xcb_generic_event_t* e) {
        if (eventType(e) != XCB_SELECTION_NOTIFY)
            return false;
        const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
        return notify->requestor == m_window && notify->selection == m_clipboard && notify->target == target;
    });
    if (!event)
        return {failure(), {}};
    const xcb_atom_t property = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get())->property;
    if (property == XCB_NONE)
        return {ReadStatus::absent, {}}; // refused, or no owner

    // The type and size first, without fetching a byte.
    const auto cookie = xcb_get_property(m_c, 0, m_window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0);
    xcb_generic_error_t* error = nullptr;
    Owned<xcb_get_property_reply_t> head(xcb_get_property_reply(m_c, cookie, &error));
    std::free(error);
    if (!head || head->type == XCB_NONE)
        return {ReadStatus::absent, {}};
    if (head->type == m_incr)
        return readIncrementally(property, maxBytes);
    if (qint64(head->bytes_after) > maxBytes) {
        xcb_delete_property(m_c, m_window, property);
        return {ReadStatus::tooLarge, {}};
    }
    QByteArray bytes;
    bytes.reserve(head->bytes_after);
    const ReadStatus status = fetch(property, maxBytes, bytes);
    if (status != ReadStatus::ok)
        return {status, {}};
    return {ReadStatus::ok, std::move(bytes)};
}

ReadStatus X11PasteboardReading::fetch(xcb_atom_t property, qint64 maxBytes, QByteArray& out) {
    const qint64 start = out.size();
    for (;;) {
        if (deadlinePassed())
            return ReadStatus::timedOut;
        // One byte past the limit is enough to know the data is too large.
        const qint64 allowed = std::min(pieceBytes, maxBytes - (out.size() - start) + 1);
        const auto offsetUnits = uint32_t((out.size() - start) / 4);
        // Delete: the server deletes the property with the piece that leaves nothing after it.
        const auto cookie = xcb_get_property(m_c, 1, m_window, property, XCB_GET_PROPERTY_TYPE_ANY,
                                             offsetUnits, uint32_t((allowed + 3) / 4));
        xcb_generic_error_t* error = nullptr;
        Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(m_c, cookie, &error));
        std::free(error);
        if (!reply || reply->type == XCB_NONE)
            return out.size() == start ? ReadStatus::absent : ReadStatus::ok;
        out.append(static_cast<const char*>(xcb_get_property_value(reply.get())),
                   xcb_get_property_value_length(reply.get()));
        if (out.size() - start > maxBytes)
            return ReadStatus::tooLarge;
        if (reply->bytes_after == 0)
            return ReadStatus::ok;
    }
}

DataRead X11PasteboardReading::readIncrementally(xcb_atom_t property, qint64 maxBytes) {
    // The INCR property holds a lower bound of the size: refuse at once when even that is too much,
    // without starting the transfer.
    if (const auto bound = m_connection->property(m_window, property, 4);
        bound && bound->format == 32 && bound->value.size() == 4) {
        uint32_t lowerBound = 0;
        std::memcpy(&lowerBound, bound->value.constData(), 4);
        if (qint64(lowerBound) > maxBytes) {
            abandonProperty();
            return {ReadStatus::tooLarge, {}};
        }
    }
    xcb_delete_property(m_c, m_window, property); // asks for the first chunk
    QByteArray bytes;
    for (;;) {
        const auto event = waitForEvent([&](const xcb_generic_event_t* e) {
            if (eventType(e) != XCB_PROPERTY_NOTIFY)
                return false;
            const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(e);
            return notify->window == m_window && notify->atom == property &&
                   notify->state == XCB_PROPERTY_NEW_VALUE;
        });
        if (!event) {
            abandonProperty();
            return {failure(), {}};
        }
        const qint64 before = bytes.size();
        const ReadStatus status = fetch(property, maxBytes - before, bytes);
        if (status == ReadStatus::absent)
            continue; // a notice of a value we have already taken
        if (status != ReadStatus::ok) {
            abandonProperty();
            return {status, {}};
        }
        if (bytes.size() == before) // the chunk of length zero: done
            return {ReadStatus::ok, std::move(bytes)};
    }
}

void X11PasteboardReading::abandonProperty() {
    const QByteArray name = "VELLUMO_SELECTION_" + QByteArray::number(++m_propertyGeneration);
    m_property = m_connection->atom(name);
}

} // namespace

std::unique_ptr<PasteboardReading> makeX11PasteboardReading(QByteArray displayName,
                                                            std::chrono::steady_clock::time_point deadline) {
    return std::make_unique<X11PasteboardReading>(std::move(displayName), deadline);
}
