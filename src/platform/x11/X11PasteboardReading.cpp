#include "platform/x11/X11PasteboardReading.h"

#include "platform/x11/Xcb.h"

#include <xcb/xfixes.h>

#include <QHash>
#include <QSet>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using x11::Owned;

// Pieces in which a property is fetched: keeps single replies (and the copies made of them) small.
constexpr qint64 pieceBytes = 4 * 1024 * 1024;
// What the first look at a property fetches along with its type and size: a value that fits is read
// with it, in one round trip. Larger values are fetched again, in pieces, from the start.
constexpr qint64 firstPieceBytes = 64 * 1024;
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
    // The newest notice of a new owner of CLIPBOARD read from this connection, whoever read it (the
    // watching thread or a session), and how many have been read: its time is one at which the current
    // owner owned the clipboard, good for our requests without a round trip.
    struct Notice {
        xcb_timestamp_t time = XCB_CURRENT_TIME;
        xcb_window_t owner = XCB_NONE;
    };
    std::optional<Notice> newestNotice;
    quint64 notices = 0;
    // Names of target atoms seen before: most copies offer the same few dozen, and each name not
    // known costs a round trip. Emptied when it grows past a bound, so owners that make up new
    // names for every copy cannot make it grow for the life of the process.
    QHash<xcb_atom_t, QString> targetNames;
    static constexpr qsizetype maximumTargetNames = 2048;
};

} // namespace

namespace {

// Notes a notice of a new owner of CLIPBOARD in the channel; true when `event` is one.
bool noteNotice(Channel& channel, const xcb_generic_event_t* event) {
    if (channel.xfixesEvent < 0 || eventType(event) != channel.xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY)
        return false;
    const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
    channel.newestNotice = Channel::Notice{notify->timestamp, notify->owner};
    ++channel.notices;
    return true;
}

std::unique_ptr<Channel> openChannel(const QByteArray& displayName) {
    auto channel = std::make_unique<Channel>();
    channel->connection = x11::Connection::open(displayName);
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
    xcb_flush(c);
    return channel;
}

class X11PasteboardReading;

} // namespace

// The channel kept between sessions, and the thread that watches it. XFixes reports a new owner of
// CLIPBOARD to every connection that asked, at the same moment: this thread gets the notice on the
// kept channel itself and asks the new owner for TARGETS at once, while the main thread still waits
// for Qt to pass on its own copy of the notice, decides whether the change is to be captured at all,
// and looks up the application in front. The next session takes the channel with that answer (a
// prepared session) and continues it; the owner's data is asked for only by a session, that is once
// the main thread has decided. Nothing but TARGETS is ever asked before that.
//
// A session takes the channel on its first read and gives it back when it ends, but only when it ended
// cleanly: a transfer abandoned or a request unanswered at the deadline could still be answered later,
// into the next session's reads. A channel not given back is replaced by a new one here.
//
// No TARGETS is asked of our own windows (Qt's connection made them: its resource IDs say so), so our
// own writes start no read; nor when the clipboard has no owner.
class X11ReadingChannels {
  public:
    X11ReadingChannels(QByteArray displayName, quint32 ownResourceBase, quint32 ownResourceMask);
    ~X11ReadingChannels();
    X11ReadingChannels(const X11ReadingChannels&) = delete;
    X11ReadingChannels& operator=(const X11ReadingChannels&) = delete;

    struct Taken {
        std::unique_ptr<Channel> channel;
        std::unique_ptr<X11PasteboardReading> prepared; // holds its channel
    };
    // The kept channel, with the session prepared on it if there is one; nothing when none is kept or
    // the watching thread is still busy with it at `deadline` (a new owner that takes its time).
    Taken take(Clock::time_point deadline);
    // A channel that ended cleanly, or null for one that did not.
    void giveBack(std::unique_ptr<Channel> channel);

  private:
    void watch();
    // Reads what came on the kept channel; prepares a session when a new owner came.
    void readEvents(std::unique_ptr<Channel>& idle, std::unique_ptr<X11PasteboardReading>& prepared);
    std::unique_ptr<X11PasteboardReading> prepare(std::unique_ptr<Channel> channel);
    bool isOurs(xcb_window_t window) const {
        return ownResourceMask != 0 && (window & ~ownResourceMask) == ownResourceBase;
    }
    void wakeWatcher();

    const QByteArray displayName;
    const quint32 ownResourceBase;
    const quint32 ownResourceMask;
    // Wakes the watching thread from its poll(); also ends a prepared session's wait when stopping.
    const int wakeDescriptor;
    std::atomic<bool> stopping = false;

    std::mutex mutex;
    std::condition_variable changed;
    std::unique_ptr<Channel> idle;                      // kept, nothing prepared on it
    std::unique_ptr<X11PasteboardReading> preparedRead; // kept, with TARGETS asked of its owner
    bool watcherBusy = false; // the watching thread holds the kept channel outside the lock
    bool lost = true;         // nothing kept, and none under way: the watching thread opens one
    // The watching thread's own: a new owner's TARGETS were given up for a newer owner's notice, so the
    // channel that replaces this one asks the owner it finds.
    bool askWhenOpened = false;
    std::thread thread;
};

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
//  - A session prepared by the watching thread asked for TARGETS before anyone called types(): the
//    session that takes it over answers from it, unless a notice read since says the clipboard has had
//    another owner (then it asks again, on the same channel).
class X11PasteboardReading final : public PasteboardReading {
  public:
    X11PasteboardReading(QByteArray displayName, Clock::time_point deadline,
                         std::shared_ptr<X11ReadingChannels> channels)
        : m_displayName(std::move(displayName)), m_deadline(deadline), m_channels(std::move(channels)) {}
    // A session prepared by the watching thread on its channel: gives up its waits as soon as a newer
    // owner is noticed, or `wakeDescriptor` becomes readable while `stopping`.
    X11PasteboardReading(std::unique_ptr<Channel> channel, Clock::time_point deadline, int wakeDescriptor,
                         const std::atomic<bool>* stopping)
        : m_deadline(deadline), m_channel(std::move(channel)), m_wakeDescriptor(wakeDescriptor),
          m_stopping(stopping), m_preparing(true) {}
    ~X11PasteboardReading() override;

    std::optional<QStringList> types() override;
    DataRead data(const QString& type, qint64 maxBytes) override;
    bool stillCurrent() override;

    // For the watching thread and the session that takes a prepared one over.
    Channel& channel() { return *m_channel; }
    // Reads the events that have come: notices of new owners since the owner was noted count. Leaves
    // them while the types are asked and unanswered: the answer is among them.
    void readEvents();
    // Asks the owner for TARGETS and returns without waiting for the answer, which types() takes.
    bool askForTypes();
    bool typesAsked() const { return m_typesAsked; }
    // Whether another owner has been noticed since this session noted the owner.
    bool ownerChanged() const { return m_ownerChanged; }
    // The channel, when nothing asked of it is still unanswered (it can serve another session).
    std::unique_ptr<Channel> releaseCleanChannel();
    // Taken over by a session on another thread: its deadline from now on.
    void adopt(Clock::time_point deadline);
    // Nothing asked is still unanswered, and the connection works.
    bool clean() const {
        return m_channel && (!m_connection || !m_connection->hasError()) && !m_expired &&
               m_propertyGeneration == 0 && !m_abandoned && !m_typesAsked;
    }

  private:
    // A prepared session taken over, or null: this session's reads are its.
    X11PasteboardReading* takeOver();
    bool connect();
    // A server time for our requests, from a round trip of our own.
    bool takeFreshTime();
    std::optional<QStringList> namesOfTargets(const QByteArray& list);
    // Notes a notice of a new owner of CLIPBOARD.
    void noteOwnerChange(const xcb_generic_event_t* event);
    // The first event that matches, or null when the deadline passed or the connection broke.
    template <typename Match> Owned<xcb_generic_event_t> waitForEvent(Match match);
    DataRead convert(xcb_atom_t target, qint64 maxBytes);
    // The owner's answer to the conversion asked last.
    DataRead answer(xcb_atom_t target, qint64 maxBytes);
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
    // Set on the watching thread's sessions until taken over.
    int m_wakeDescriptor = -1;
    const std::atomic<bool>* m_stopping = nullptr;
    bool m_preparing = false;
    bool m_abandoned = false;  // a wait given up before its answer came: the answer may still come
    bool m_typesAsked = false; // TARGETS asked by askForTypes(), the answer not yet taken
    std::unique_ptr<X11PasteboardReading> m_prepared;
};

bool X11PasteboardReading::deadlinePassed() {
    if (!m_expired && Clock::now() >= m_deadline)
        m_expired = true;
    return m_expired;
}

X11PasteboardReading::~X11PasteboardReading() {
    if (!m_channels)
        return; // the watching thread's: it keeps the channel itself
    if (!m_connectTried)
        return; // never took one
    m_channels->giveBack(m_prepared ? m_prepared->releaseCleanChannel() : releaseCleanChannel());
}

std::unique_ptr<Channel> X11PasteboardReading::releaseCleanChannel() {
    if (!clean())
        return nullptr; // closing the connection destroys the window and whatever was left on it
    if (m_ownerCookie)
        xcb_discard_reply(m_c, std::exchange(m_ownerCookie, std::nullopt)->sequence);
    return std::move(m_channel);
}

void X11PasteboardReading::adopt(Clock::time_point deadline) {
    m_deadline = deadline;
    m_expired = false;
    m_wakeDescriptor = -1;
    m_stopping = nullptr;
    m_preparing = false;
}

void X11PasteboardReading::readEvents() {
    if (!m_c || m_typesAsked)
        return;
    while (xcb_generic_event_t* raw = xcb_poll_for_event(m_c)) {
        Owned<xcb_generic_event_t> event(raw);
        noteOwnerChange(raw);
    }
}

X11PasteboardReading* X11PasteboardReading::takeOver() {
    if (!m_connectTried)
        connect();
    return m_prepared.get();
}

bool X11PasteboardReading::connect() {
    if (m_connectTried)
        return m_c && !m_expired && !m_connection->hasError();
    m_connectTried = true;
    if (deadlinePassed())
        return false;
    if (!m_channel && m_channels) {
        X11ReadingChannels::Taken taken = m_channels->take(m_deadline);
        if (taken.prepared) {
            // Notices that came since the watching thread last looked tell whether the owner it asked
            // is still the one: if so, its answer is this session's.
            taken.prepared->readEvents();
            if (!taken.prepared->ownerChanged()) {
                m_prepared = std::move(taken.prepared);
                m_prepared->adopt(m_deadline);
                return true;
            }
            taken.channel = taken.prepared->releaseCleanChannel();
        }
        m_channel = std::move(taken.channel);
    }
    if (!m_channels && (!m_channel || m_channel->connection->hasError()))
        return false; // the watching thread's: its channel broke, and it opens the next one itself
    if (!m_channel || m_channel->connection->hasError())
        m_channel = openChannel(m_displayName);
    if (!m_channel)
        return false;
    m_connection = m_channel->connection.get();
    m_c = m_connection->get();
    m_property = m_channel->property;

    // A reused channel holds the notices of the owners set since its last session, each with the
    // server time of the change. They all came before the owner request below, so none of them counts
    // against this session.
    while (xcb_generic_event_t* raw = xcb_poll_for_event(m_c)) {
        Owned<xcb_generic_event_t> event(raw);
        noteNotice(*m_channel, raw);
    }
    if (m_preparing && m_channel->newestNotice) {
        // The watching thread's, at a notice: the owner is the one it names, and the notices from the
        // request for TARGETS on count against it (askForTypes()). No request with an answer from
        // the server alone: its answer would wake the watching thread before the owner's does.
        m_owner = m_channel->newestNotice->owner;
        m_time = m_channel->newestNotice->time;
        m_timeFromNotice = true;
        return true;
    }
    // The owner now; the notices of new owners from here on count against it.
    m_ownerCookie = xcb_get_selection_owner(m_c, m_channel->clipboard);
    m_ownerSequence = m_ownerCookie->sequence;
    if (m_channel->newestNotice) {
        m_time = m_channel->newestNotice->time;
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
    if (m_channel && noteNotice(*m_channel, event) && event->full_sequence >= m_ownerSequence)
        m_ownerChanged = true;
}

bool X11PasteboardReading::stillCurrent() {
    if (X11PasteboardReading* prepared = takeOver())
        return prepared->stillCurrent();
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
        // A prepared session has no reader waiting for it yet: a newer owner makes its answer useless.
        if (m_connection->hasError() || deadlinePassed())
            return nullptr;
        if ((m_preparing && m_ownerChanged) || (m_stopping && m_stopping->load())) {
            m_abandoned = true;
            return nullptr;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now());
        pollfd descriptors[2] = {{xcb_get_file_descriptor(m_c), POLLIN, 0}, {m_wakeDescriptor, POLLIN, 0}};
        const int ready = ::poll(descriptors, m_wakeDescriptor >= 0 ? 2 : 1,
                                 int(std::clamp<qint64>(left.count(), 0, 60'000)));
        if (ready < 0 && errno != EINTR)
            return nullptr;
        // The watching thread is woken for other reasons too (a session took or gave back a channel):
        // it looks at what changed once this wait is over.
        if (ready > 0 && m_wakeDescriptor >= 0 && (descriptors[1].revents & POLLIN)) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(m_wakeDescriptor, &count, sizeof count);
        }
    }
}

std::optional<QStringList> X11PasteboardReading::types() {
    if (X11PasteboardReading* prepared = takeOver())
        return prepared->types();
    if (m_types)
        return *m_types;
    std::optional<QStringList> result;
    if (connect()) {
        // Asked already by the watching thread, whose answer may not have come yet.
        DataRead read = std::exchange(m_typesAsked, false)
                            ? answer(m_channel->targets, maximumTargetListBytes)
                            : convert(m_channel->targets, maximumTargetListBytes);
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
    if (X11PasteboardReading* prepared = takeOver())
        return prepared->data(type, maxBytes);
    // The answer to TARGETS asked already comes first: it is taken before another request is made.
    if (m_typesAsked)
        types();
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
    return answer(target, maxBytes);
}

bool X11PasteboardReading::askForTypes() {
    if (!connect() || deadlinePassed())
        return false;
    const xcb_void_cookie_t request = xcb_convert_selection(m_c, m_channel->window, m_channel->clipboard,
                                                            m_channel->targets, m_property, m_time);
    if (!m_ownerCookie)
        m_ownerSequence = request.sequence;
    xcb_flush(m_c);
    m_typesAsked = true;
    return true;
}

DataRead X11PasteboardReading::answer(xcb_atom_t target, qint64 maxBytes) {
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

    // The type and size, with the value itself when it is small (a list of targets, most texts): one
    // round trip instead of two. Never more than firstPieceBytes before the size is known.
    const auto firstPiece = uint32_t((std::min(maxBytes + 1, firstPieceBytes) + 3) / 4);
    const auto cookie =
        xcb_get_property(m_c, 0, m_channel->window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, firstPiece);
    xcb_generic_error_t* error = nullptr;
    Owned<xcb_get_property_reply_t> head(xcb_get_property_reply(m_c, cookie, &error));
    std::free(error);
    if (!head || head->type == XCB_NONE)
        return {ReadStatus::absent, {}};
    if (head->type == m_channel->incr)
        return readIncrementally(property, maxBytes);
    const qint64 piece = xcb_get_property_value_length(head.get());
    if (piece + qint64(head->bytes_after) > maxBytes) {
        xcb_delete_property(m_c, m_channel->window, property);
        return {ReadStatus::tooLarge, {}};
    }
    if (head->bytes_after == 0) {
        xcb_delete_property(m_c, m_channel->window, property);
        return {ReadStatus::ok,
                QByteArray(static_cast<const char*>(xcb_get_property_value(head.get())), qsizetype(piece))};
    }
    QByteArray bytes;
    bytes.reserve(qsizetype(piece + head->bytes_after));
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

// How long the watching thread waits for a new owner's TARGETS when nobody has asked for them yet.
constexpr std::chrono::milliseconds preparedTypesDeadline{1000};

X11ReadingChannels::X11ReadingChannels(QByteArray name, quint32 base, quint32 mask)
    : displayName(std::move(name)), ownResourceBase(base), ownResourceMask(mask),
      wakeDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread = std::thread([this] { watch(); });
}

X11ReadingChannels::~X11ReadingChannels() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    wakeWatcher();
    thread.join();
    if (wakeDescriptor >= 0)
        ::close(wakeDescriptor);
}

void X11ReadingChannels::wakeWatcher() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeDescriptor, &one, sizeof one);
}

X11ReadingChannels::Taken X11ReadingChannels::take(Clock::time_point deadline) {
    // The watching thread never reads through a session: it would wait for itself.
    Q_ASSERT_X(std::this_thread::get_id() != thread.get_id(), Q_FUNC_INFO, "taken by the watching thread");
    std::unique_lock lock(mutex);
    if (!changed.wait_until(lock, deadline, [&] { return !watcherBusy; }))
        return {};
    Taken taken{std::move(idle), std::move(preparedRead)};
    lock.unlock();
    // Out of the poll() on the connection just taken: its traffic is the session's now.
    wakeWatcher();
    return taken;
}

void X11ReadingChannels::giveBack(std::unique_ptr<Channel> channel) {
    std::unique_lock lock(mutex);
    const bool kept = idle || preparedRead || watcherBusy;
    if (!channel) {
        lost = lost || !kept;
    } else if (!kept) {
        idle = std::move(channel);
        lost = false;
    }
    lock.unlock();
    changed.notify_all();
    // A channel not kept closes here, outside the lock.
}

void X11ReadingChannels::watch() {
    std::unique_lock lock(mutex);
    const auto watchable = [&] { return preparedRead || (idle && idle->xfixesEvent >= 0); };
    for (;;) {
        changed.wait(lock, [&] { return stopping || lost || watchable(); });
        if (stopping)
            return;
        if (!watchable()) { // lost: a new channel
            lost = false;
            watcherBusy = true;
            lock.unlock();
            std::unique_ptr<Channel> channel = openChannel(displayName);
            const bool opened = channel != nullptr;
            std::unique_ptr<X11PasteboardReading> prepared;
            if (channel && std::exchange(askWhenOpened, false)) {
                // It has had no notice of the owner whose notice the old one had.
                xcb_connection_t* c = channel->connection->get();
                Owned<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
                    c, xcb_get_selection_owner(c, channel->clipboard), nullptr));
                if (owner && owner->owner != XCB_NONE && !isOurs(owner->owner)) {
                    prepared = prepare(std::move(channel));
                    if (!prepared->typesAsked())
                        prepared.reset(); // the connection broke
                }
            }
            lock.lock();
            watcherBusy = false;
            if (!opened) {
                changed.notify_all();
                return; // the display has gone: sessions open their own connections, and fail
            }
            if (!idle && !preparedRead) {
                idle = std::move(channel);
                preparedRead = std::move(prepared);
                lost = !idle && !preparedRead;
            }
            changed.notify_all();
            continue;
        }
        const int descriptor =
            xcb_get_file_descriptor((preparedRead ? preparedRead->channel() : *idle).connection->get());
        lock.unlock();
        pollfd descriptors[2] = {{descriptor, POLLIN, 0}, {wakeDescriptor, POLLIN, 0}};
        const int ready = ::poll(descriptors, 2, -1);
        if (ready > 0 && (descriptors[1].revents & POLLIN)) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wakeDescriptor, &count, sizeof count);
        }
        lock.lock();
        if (stopping)
            return;
        if (!watchable())
            continue; // taken meanwhile
        std::unique_ptr<Channel> channel = std::move(idle);
        std::unique_ptr<X11PasteboardReading> prepared = std::move(preparedRead);
        watcherBusy = true;
        lock.unlock();
        readEvents(channel, prepared);
        lock.lock();
        watcherBusy = false;
        if (!idle && !preparedRead) {
            idle = std::move(channel);
            preparedRead = std::move(prepared);
            lost = !idle && !preparedRead;
        }
        changed.notify_all();
    }
}

void X11ReadingChannels::readEvents(std::unique_ptr<Channel>& channel,
                                    std::unique_ptr<X11PasteboardReading>& prepared) {
    while (!stopping) {
        if (prepared && prepared->typesAsked()) {
            // Woken by the answer (or a newer owner's notice) before a session took the channel over.
            prepared->types();
            if (!prepared->clean()) {
                askWhenOpened = prepared->ownerChanged() && !stopping;
                prepared.reset();
                return;
            }
        }
        bool newOwner = false;
        if (prepared) {
            prepared->readEvents();
            newOwner = prepared->ownerChanged();
        } else {
            const quint64 before = channel->notices;
            xcb_connection_t* c = channel->connection->get();
            while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
                Owned<xcb_generic_event_t> event(raw);
                noteNotice(*channel, raw);
            }
            newOwner = channel->notices != before;
        }
        if (!newOwner)
            return;
        if (prepared) {
            channel = prepared->releaseCleanChannel();
            prepared.reset();
            if (!channel)
                return; // its TARGETS were given up unanswered: the channel is replaced
        }
        const Channel::Notice notice = *channel->newestNotice;
        if (notice.owner == XCB_NONE || isOurs(notice.owner))
            return;
        prepared = prepare(std::move(channel));
        if (!prepared->typesAsked())
            prepared.reset(); // the connection broke
        // Its answer wakes the watching thread, unless a session has taken the channel over by then.
        return;
    }
}

std::unique_ptr<X11PasteboardReading> X11ReadingChannels::prepare(std::unique_ptr<Channel> channel) {
    auto session = std::make_unique<X11PasteboardReading>(
        std::move(channel), Clock::now() + preparedTypesDeadline, wakeDescriptor, &stopping);
    session->askForTypes();
    return session;
}

std::shared_ptr<X11ReadingChannels> makeX11ReadingChannels(QByteArray displayName, quint32 ownResourceBase,
                                                           quint32 ownResourceMask) {
    return std::make_shared<X11ReadingChannels>(std::move(displayName), ownResourceBase, ownResourceMask);
}

std::unique_ptr<PasteboardReading> makeX11PasteboardReading(QByteArray displayName,
                                                            std::chrono::steady_clock::time_point deadline,
                                                            std::shared_ptr<X11ReadingChannels> channels) {
    return std::make_unique<X11PasteboardReading>(std::move(displayName), deadline, std::move(channels));
}
