#include "platform/x11/X11PasteboardReading.h"

#include "platform/x11/Xcb.h"

#include <xcb/xfixes.h>

#include <QHash>
#include <QSet>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;
using x11::Owned;

// Pieces in which a property is fetched: keeps single replies (and the copies made of them) small.
constexpr qint64 pieceBytes = 4 * 1024 * 1024;
// Real owners list a few dozen targets (Qt with an image about thirty, office suites a few dozen
// more). Every distinct target costs a name lookup, so a list with more is an owner gone wrong and
// gives no list at all: cutting it short could drop the very marker that says "do not capture".
constexpr qsizetype maximumTargets = 1000;
// Sixteen times as many atoms, for owners that repeat themselves; more is refused unread.
constexpr qint64 maximumTargetListBytes = 16 * maximumTargets * qint64(sizeof(xcb_atom_t));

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
//  - Before the first conversion the session asks XFixes for notice of every new owner of CLIPBOARD
//    and notes the owner. Any notice later, or another owner at the end, means a copy came in
//    between: what was read may not belong to the types that were checked (stillCurrent()).
class X11PasteboardReading final : public PasteboardReading {
  public:
    X11PasteboardReading(QByteArray displayName, Clock::time_point deadline)
        : m_displayName(std::move(displayName)), m_deadline(deadline) {}

    std::optional<QStringList> types() override;
    DataRead data(const QString& type, qint64 maxBytes) override;
    bool stillCurrent() override;

  private:
    bool connect();
    std::optional<QStringList> namesOfTargets(const QByteArray& list);
    // Notes a notice of a new owner of CLIPBOARD.
    void noteOwnerChange(const xcb_generic_event_t* event);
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
    // The atoms of the listed targets: a data read of one of them needs no round trip to intern it.
    QHash<QString, xcb_atom_t> m_offeredAtoms;
    // XFixes' first event code, or -1 without the extension.
    int m_xfixesEvent = -1;
    std::optional<xcb_get_selection_owner_cookie_t> m_ownerCookie;
    xcb_window_t m_owner = XCB_NONE;
    bool m_ownerChanged = false;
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

    // Everything that needs no answer first, so that the round trips below overlap: the window, the
    // zero-length append whose notice gives the timestamp (on a property of our own window that
    // nobody reads), the question whether XFixes is there.
    xcb_prefetch_extension_data(m_c, &xcb_xfixes_id);
    m_window = xcb_generate_id(m_c);
    const uint32_t eventMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, m_connection->root(), -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &eventMask);
    xcb_change_property(m_c, XCB_PROP_MODE_APPEND, m_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0,
                        nullptr);
    const auto atoms = m_connection->atoms({"CLIPBOARD", "TARGETS", "INCR", "VELLUMO_SELECTION_0"});
    m_clipboard = atoms[0];
    m_targets = atoms[1];
    m_incr = atoms[2];
    m_property = atoms[3];

    if (const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(m_c, &xcb_xfixes_id);
        xfixes && xfixes->present) {
        m_xfixesEvent = xfixes->first_event;
        // The server takes no other XFixes request before the version; its answer is not needed.
        xcb_discard_reply(
            m_c, xcb_xfixes_query_version(m_c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION).sequence);
        xcb_xfixes_select_selection_input(m_c, m_window, m_clipboard,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    }
    // After the request for notices: a change between the two is seen by one or the other.
    m_ownerCookie = xcb_get_selection_owner(m_c, m_clipboard);

    const auto event = waitForEvent([&](const xcb_generic_event_t* e) {
        if (eventType(e) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(e);
        return notify->window == m_window && notify->atom == XCB_ATOM_WM_NAME;
    });
    if (!event)
        return false;
    m_time = reinterpret_cast<const xcb_property_notify_event_t*>(event.get())->time;
    return true;
}

void X11PasteboardReading::noteOwnerChange(const xcb_generic_event_t* event) {
    if (m_xfixesEvent >= 0 && eventType(event) == m_xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY)
        m_ownerChanged = true;
}

bool X11PasteboardReading::stillCurrent() {
    if (!m_c)
        return true; // nothing was read
    if (m_connection->hasError())
        return false; // cannot tell
    if (m_ownerCookie) {
        Owned<xcb_get_selection_owner_reply_t> first(
            xcb_get_selection_owner_reply(m_c, *std::exchange(m_ownerCookie, std::nullopt), nullptr));
        m_owner = first ? first->owner : XCB_NONE;
    }
    // The server's answer comes after every notice it sent before it: all of them are queued then.
    Owned<xcb_get_selection_owner_reply_t> now(
        xcb_get_selection_owner_reply(m_c, xcb_get_selection_owner(m_c, m_clipboard), nullptr));
    while (xcb_generic_event_t* raw = xcb_poll_for_queued_event(m_c)) {
        Owned<xcb_generic_event_t> event(raw);
        noteOwnerChange(raw);
    }
    return now && now->owner == m_owner && !m_ownerChanged;
}

template <typename Match> Owned<xcb_generic_event_t> X11PasteboardReading::waitForEvent(Match match) {
    xcb_flush(m_c);
    for (;;) {
        while (xcb_generic_event_t* raw = xcb_poll_for_event(m_c)) {
            Owned<xcb_generic_event_t> event(raw);
            // Errors (response type 0) of our own requests, such as a property deleted twice, are
            // dropped here like any other event that is not the one awaited.
            noteOwnerChange(raw);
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
        if (read.ok())
            result = namesOfTargets(read.bytes);
    }
    m_types = result;
    return result;
}

std::optional<QStringList> X11PasteboardReading::namesOfTargets(const QByteArray& list) {
    std::vector<xcb_atom_t> atoms;
    QSet<xcb_atom_t> seen;
    for (qsizetype offset = 0; offset + qsizetype(sizeof(xcb_atom_t)) <= list.size();
         offset += sizeof(xcb_atom_t)) {
        xcb_atom_t atom = XCB_NONE;
        std::memcpy(&atom, list.constData() + offset, sizeof atom);
        if (atom == XCB_NONE || seen.contains(atom))
            continue;
        if (seen.size() == maximumTargets)
            return std::nullopt;
        seen.insert(atom);
        atoms.push_back(atom);
    }

    // All requests first, then the answers; the server answers these itself, but the deadline is
    // still looked at between them.
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    cookies.reserve(atoms.size());
    for (const xcb_atom_t atom : atoms)
        cookies.push_back(xcb_get_atom_name(m_c, atom));
    QStringList names;
    names.reserve(qsizetype(atoms.size()));
    bool gaveUp = false;
    for (size_t i = 0; i < cookies.size(); ++i) {
        if (gaveUp || deadlinePassed()) {
            gaveUp = true;
            xcb_discard_reply(m_c, cookies[i].sequence);
            continue;
        }
        xcb_generic_error_t* error = nullptr;
        Owned<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(m_c, cookies[i], &error));
        std::free(error);
        if (!reply)
            continue; // not an atom: nothing anyone could ask for
        const QString name = QString::fromLatin1(xcb_get_atom_name_name(reply.get()),
                                                 xcb_get_atom_name_name_length(reply.get()));
        if (name.isEmpty())
            continue;
        names.append(name);
        m_offeredAtoms.insert(name, atoms[i]);
    }
    if (gaveUp)
        return std::nullopt;
    return names;
}

DataRead X11PasteboardReading::data(const QString& type, qint64 maxBytes) {
    if (!connect())
        return {failure(), {}};
    if (const auto offered = m_offeredAtoms.constFind(type); offered != m_offeredAtoms.constEnd())
        return convert(*offered, maxBytes);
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
