#include "platform/x11/X11PasteboardReading.h"

#include "platform/x11/Xcb.h"

#include <xcb/xfixes.h>

#include <QHash>
#include <QSet>

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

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

// What a session needs of the display beyond one read: the connection, a window, the atoms, the
// notices of new owners, and the names of targets seen before. Opening a connection costs more than
// the rest of a read of a short text, so the next session reuses it (see X11ReadingChannels).
struct Channel {
    std::shared_ptr<x11::Connection> connection;
    xcb_window_t window = XCB_NONE;
    xcb_atom_t clipboard = XCB_NONE;
    xcb_atom_t targets = XCB_NONE;
    xcb_atom_t incr = XCB_NONE;
    xcb_atom_t property = XCB_NONE;
    // XFixes' first event code, or -1 without the extension.
    int xfixesEvent = -1;
    // Names of target atoms seen before: most copies offer the same few dozen, and each name not
    // known costs a round trip. Emptied when it grows past a bound, so owners that make up new
    // names for every copy cannot make it grow for the life of the process.
    QHash<xcb_atom_t, QString> targetNames;
    static constexpr qsizetype maximumTargetNames = 2048;
};

} // namespace

// One idle channel kept between sessions. A session takes it on its first read and gives it back
// when it ends, but only when it ended cleanly: a transfer abandoned or a request unanswered at the
// deadline could still be answered later, into the next session's reads.
class X11ReadingChannels {
  public:
    std::unique_ptr<Channel> take() {
        std::lock_guard lock(m_mutex);
        return std::move(m_idle);
    }
    void giveBack(std::unique_ptr<Channel> channel) {
        std::lock_guard lock(m_mutex);
        if (!m_idle)
            m_idle = std::move(channel);
    }

  private:
    std::mutex m_mutex;
    std::unique_ptr<Channel> m_idle;
};

std::shared_ptr<X11ReadingChannels> makeX11ReadingChannels() {
    return std::make_shared<X11ReadingChannels>();
}

namespace {

// The conversation with the selection owner (ICCCM 2.4 to 2.7):
//  - ConvertSelection(CLIPBOARD, target, our property, timestamp) asks the owner to put the data on
//    a property of our window; the owner answers with SelectionNotify, naming the property, or None
//    when it refuses. Without an owner the server answers None itself. An owner that is stopped or
//    hung answers never: every wait here is bounded by the session's deadline, through poll() on the
//    connection's socket.
//  - The timestamp is a real server time: owners may refuse CurrentTime, and a real time lets them
//    tell which copy we mean. It is the time of the newest notice of a new owner that a reused
//    connection holds, or else (and when TARGETS is refused with that time) one got from the
//    PropertyNotify of a zero-length append to our own window.
//  - A large answer comes either as one big property (read in pieces, its size checked before any
//    byte is fetched) or by the INCR protocol: the property holds type INCR and a lower bound of the
//    size; deleting it asks for the first chunk, and deleting each chunk asks for the next, until a
//    chunk of length zero. The limit is checked on every chunk as it arrives, so endless data is
//    abandoned once it passes the limit.
//  - An abandoned INCR transfer leaves its owner waiting on our property. Later reads of the session
//    use a fresh property, so the old owner's leftovers cannot be taken for a new answer.
//  - The channel's window asks XFixes for notice of every new owner of CLIPBOARD. A session notes
//    the owner before its first conversion; a notice generated after that (the sequence number an
//    event carries tells), or another owner at the end, means a copy came in between: what was read
//    may not belong to the types that were checked (stillCurrent()). Notices from before, left
//    over from an earlier session on the same channel, do not count.
class X11PasteboardReading final : public PasteboardReading {
  public:
    X11PasteboardReading(QByteArray displayName, Clock::time_point deadline,
                         std::shared_ptr<X11ReadingChannels> channels)
        : m_displayName(std::move(displayName)), m_deadline(deadline), m_channels(std::move(channels)) {}
    ~X11PasteboardReading() override;

    std::optional<QStringList> types() override;
    DataRead data(const QString& type, qint64 maxBytes) override;
    bool stillCurrent() override;

  private:
    bool connect();
    // A server time for our requests, from a round trip of our own.
    bool takeFreshTime();
    std::unique_ptr<Channel> openChannel();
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
    std::shared_ptr<X11ReadingChannels> m_channels;
    std::unique_ptr<Channel> m_channel;
    bool m_connectTried = false;
    bool m_expired = false;
    xcb_connection_t* m_c = nullptr;
    x11::Connection* m_connection = nullptr;
    xcb_atom_t m_property = XCB_NONE;
    int m_propertyGeneration = 0;
    xcb_timestamp_t m_time = XCB_CURRENT_TIME;
    bool m_timeFromNotice = false; // m_time is that of the newest notice of a new owner
    std::optional<std::optional<QStringList>> m_types;
    // The atoms of the listed targets: a data read of one of them needs no round trip to intern it.
    QHash<QString, xcb_atom_t> m_offeredAtoms;
    std::optional<xcb_get_selection_owner_cookie_t> m_ownerCookie;
    // Notices of new owners with a sequence number from here on came after the owner was noted.
    uint32_t m_ownerSequence = UINT32_MAX;
    xcb_window_t m_owner = XCB_NONE;
    bool m_ownerChanged = false;
};

bool X11PasteboardReading::deadlinePassed() {
    if (!m_expired && Clock::now() >= m_deadline)
        m_expired = true;
    return m_expired;
}

X11PasteboardReading::~X11PasteboardReading() {
    if (!m_channel || !m_connection || m_connection->hasError() || m_expired || m_propertyGeneration != 0)
        return; // closing the connection destroys the window and whatever was left on it
    if (m_ownerCookie)
        xcb_discard_reply(m_c, m_ownerCookie->sequence);
    m_channels->giveBack(std::move(m_channel));
}

std::unique_ptr<Channel> X11PasteboardReading::openChannel() {
    auto channel = std::make_unique<Channel>();
    channel->connection = x11::Connection::open(m_displayName);
    if (!channel->connection)
        return nullptr;
    xcb_connection_t* c = channel->connection->get();
    // Requests that need no answer first, so that the round trips below overlap.
    xcb_prefetch_extension_data(c, &xcb_xfixes_id);
    channel->window = xcb_generate_id(c);
    const uint32_t eventMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, channel->window, channel->connection->root(), -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &eventMask);
    const auto atoms = channel->connection->atoms({"CLIPBOARD", "TARGETS", "INCR", "VELLUMO_SELECTION_0"});
    channel->clipboard = atoms[0];
    channel->targets = atoms[1];
    channel->incr = atoms[2];
    channel->property = atoms[3];
    if (const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
        xfixes && xfixes->present) {
        channel->xfixesEvent = xfixes->first_event;
        // The server takes no other XFixes request before the version; its answer is not needed.
        xcb_discard_reply(
            c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION).sequence);
        // Only new owners: an owner that goes away after answering (a program that copies and quits)
        // took nothing else's data with it.
        xcb_xfixes_select_selection_input(c, channel->window, channel->clipboard,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    }
    return channel;
}

bool X11PasteboardReading::connect() {
    if (m_connectTried)
        return m_c && !m_expired && !m_connection->hasError();
    m_connectTried = true;
    if (deadlinePassed())
        return false;
    m_channel = m_channels->take();
    if (!m_channel || m_channel->connection->hasError())
        m_channel = openChannel();
    if (!m_channel)
        return false;
    m_connection = m_channel->connection.get();
    m_c = m_connection->get();
    m_property = m_channel->property;

    // A reused channel holds the notices of the owners set since its last session, each with the
    // server time of the change: the newest is a time at which the current owner owned the
    // clipboard, good for our requests without a round trip. (The notice reaches this connection
    // when it reaches the main thread's, which has long seen it when a session starts.) They all
    // came before the owner request below, so none of them counts against this session.
    std::optional<xcb_timestamp_t> changedAt;
    while (xcb_generic_event_t* raw = xcb_poll_for_event(m_c)) {
        Owned<xcb_generic_event_t> event(raw);
        if (m_channel->xfixesEvent >= 0 &&
            eventType(raw) == m_channel->xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY)
            changedAt = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(raw)->timestamp;
    }
    // The owner now; the notices of new owners from here on count against it.
    m_ownerCookie = xcb_get_selection_owner(m_c, m_channel->clipboard);
    m_ownerSequence = m_ownerCookie->sequence;
    if (changedAt) {
        m_time = *changedAt;
        m_timeFromNotice = true;
        return true;
    }
    return takeFreshTime();
}

bool X11PasteboardReading::takeFreshTime() {
    // From the notice of a zero-length append to a property of our own window that nobody reads.
    const xcb_void_cookie_t append = xcb_change_property(m_c, XCB_PROP_MODE_APPEND, m_channel->window,
                                                         XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    const auto event = waitForEvent([&](const xcb_generic_event_t* e) {
        if (eventType(e) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(e);
        return notify->window == m_channel->window && notify->atom == XCB_ATOM_WM_NAME &&
               notify->state == XCB_PROPERTY_NEW_VALUE && e->full_sequence >= append.sequence;
    });
    if (!event)
        return false;
    m_time = reinterpret_cast<const xcb_property_notify_event_t*>(event.get())->time;
    m_timeFromNotice = false;
    return true;
}

void X11PasteboardReading::noteOwnerChange(const xcb_generic_event_t* event) {
    // An event carries the sequence number of the last request of ours that the server had taken
    // when it made the event: at least that of the owner request means it came after.
    if (m_channel && m_channel->xfixesEvent >= 0 &&
        eventType(event) == m_channel->xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY &&
        event->full_sequence >= m_ownerSequence)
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
        xcb_get_selection_owner_reply(m_c, xcb_get_selection_owner(m_c, m_channel->clipboard), nullptr));
    while (xcb_generic_event_t* raw = xcb_poll_for_queued_event(m_c)) {
        Owned<xcb_generic_event_t> event(raw);
        noteOwnerChange(raw);
    }
    if (!now || m_ownerChanged)
        return false;
    // With notices of every new owner, an owner gone since is no other copy; without them, only the
    // same owner can be trusted.
    return now->owner == m_owner || (now->owner == XCB_NONE && m_channel->xfixesEvent >= 0);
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
        DataRead read = convert(m_channel->targets, maximumTargetListBytes);
        // An owner that took the clipboard after the notice whose time we used may refuse that time.
        if (read.status == ReadStatus::absent && m_timeFromNotice && takeFreshTime())
            read = convert(m_channel->targets, maximumTargetListBytes);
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

    // The names not known from earlier copies: all requests first, then the answers. The server
    // answers these itself, but the deadline is still looked at between them.
    QHash<xcb_atom_t, QString>& known = m_channel->targetNames;
    if (known.size() + qsizetype(atoms.size()) > Channel::maximumTargetNames)
        known.clear();
    std::vector<std::pair<xcb_atom_t, xcb_get_atom_name_cookie_t>> lookups;
    for (const xcb_atom_t atom : atoms) {
        if (!known.contains(atom))
            lookups.emplace_back(atom, xcb_get_atom_name(m_c, atom));
    }
    bool gaveUp = false;
    for (const auto& [atom, cookie] : lookups) {
        if (gaveUp || deadlinePassed()) {
            gaveUp = true;
            xcb_discard_reply(m_c, cookie.sequence);
            continue;
        }
        xcb_generic_error_t* error = nullptr;
        Owned<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(m_c, cookie, &error));
        std::free(error);
        // Not an atom (so nothing anyone could ask for): an empty name, skipped below.
        known.insert(atom, reply ? QString::fromLatin1(xcb_get_atom_name_name(reply.get()),
                                                       xcb_get_atom_name_name_length(reply.get()))
                                 : QString());
    }
    if (gaveUp)
        return std::nullopt;
    QStringList names;
    names.reserve(qsizetype(atoms.size()));
    for (const xcb_atom_t atom : atoms) {
        const QString& name = known.value(atom);
        if (name.isEmpty())
            continue;
        names.append(name);
        m_offeredAtoms.insert(name, atom);
    }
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
    xcb_convert_selection(m_c, m_channel->window, m_channel->clipboard, target, m_property, m_time);
    const auto event = waitForEvent([&](const xcb_generic_event_t* e) {
        if (eventType(e) != XCB_SELECTION_NOTIFY)
            return false;
        const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
        return notify->requestor == m_channel->window && notify->selection == m_channel->clipboard &&
               notify->target == target;
    });
    if (!event)
        return {failure(), {}};
    const xcb_atom_t property = reinterpret_cast<const xcb_selection_notify_event_t*>(event.get())->property;
    if (property == XCB_NONE)
        return {ReadStatus::absent, {}}; // refused, or no owner

    // The type and size first, without fetching a byte.
    const auto cookie =
        xcb_get_property(m_c, 0, m_channel->window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0);
    xcb_generic_error_t* error = nullptr;
    Owned<xcb_get_property_reply_t> head(xcb_get_property_reply(m_c, cookie, &error));
    std::free(error);
    if (!head || head->type == XCB_NONE)
        return {ReadStatus::absent, {}};
    if (head->type == m_channel->incr)
        return readIncrementally(property, maxBytes);
    if (qint64(head->bytes_after) > maxBytes) {
        xcb_delete_property(m_c, m_channel->window, property);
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
        const auto cookie = xcb_get_property(m_c, 1, m_channel->window, property, XCB_GET_PROPERTY_TYPE_ANY,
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
    uint32_t lowerBound = 0;
    if (const auto bound = m_connection->property(m_channel->window, property, 4);
        bound && bound->format == 32 && bound->value.size() == 4) {
        std::memcpy(&lowerBound, bound->value.constData(), 4);
        if (qint64(lowerBound) > maxBytes) {
            abandonProperty();
            return {ReadStatus::tooLarge, {}};
        }
    }
    xcb_delete_property(m_c, m_channel->window, property); // asks for the first chunk
    // GTK and Qt announce the whole size: room for it at once spares the buffer its doublings (each a
    // reallocation, and 8 MiB kept for a 4.9 MB image). Pages are only touched as chunks arrive, so
    // an owner announcing more than it sends costs address space, not memory.
    QByteArray bytes;
    bytes.reserve(qsizetype(lowerBound));
    for (;;) {
        const auto event = waitForEvent([&](const xcb_generic_event_t* e) {
            if (eventType(e) != XCB_PROPERTY_NOTIFY)
                return false;
            const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(e);
            return notify->window == m_channel->window && notify->atom == property &&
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
                                                            std::chrono::steady_clock::time_point deadline,
                                                            std::shared_ptr<X11ReadingChannels> channels) {
    return std::make_unique<X11PasteboardReading>(std::move(displayName), deadline, std::move(channels));
}
