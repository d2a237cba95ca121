#include "platform/x11/X11ClipboardManager.h"

#include "platform/x11/X11EventPump.h"
#include "platform/x11/Xcb.h"

#include <QHash>

#include <QLoggingCategory>
#include <xcb/xfixes.h>

namespace {

Q_LOGGING_CATEGORY(managerLog, "vellumo.clipboard", QtInfoMsg)

int eventType(const xcb_generic_event_t& event) {
    return event.response_type & ~0x80;
}

// A SAVE_TARGETS request waiting for its answer: what the SelectionNotify must name.
struct KeepRequest {
    xcb_window_t requestor = XCB_NONE;
    xcb_atom_t property = XCB_NONE;
    xcb_timestamp_t time = XCB_CURRENT_TIME;
};

} // namespace

struct X11ClipboardManager::Private {
    // Only GetSelectionOwner of CLIPBOARD: no window, no events.
    std::shared_ptr<x11::Connection> query;
    // The manager's window and the requests made of it.
    std::shared_ptr<x11::Connection> connection;
    std::unique_ptr<x11::EventPump> pump;
    KeepRequested keepRequested;
    xcb_window_t window = XCB_NONE;
    xcb_atom_t clipboard = XCB_NONE;
    xcb_atom_t manager = XCB_NONE;
    xcb_atom_t saveTargets = XCB_NONE;
    xcb_atom_t targets = XCB_NONE;
    xcb_atom_t timestamp = XCB_NONE;
    xcb_atom_t null = XCB_NONE;
    xcb_atom_t managerMessage = XCB_NONE;
    bool owned = false;
    xcb_timestamp_t ownedSince = XCB_CURRENT_TIME;
    bool toldNotOurs = false;
    quint64 lastRequest = 0;
    QHash<quint64, KeepRequest> waiting;

    xcb_window_t ownerOf(x11::Connection& on, xcb_atom_t selection) {
        x11::Owned<xcb_get_selection_owner_reply_t> reply(
            xcb_get_selection_owner_reply(on.get(), xcb_get_selection_owner(on.get(), selection), nullptr));
        return reply ? reply->owner : XCB_NONE;
    }

    // A real server time for SetSelectionOwner (ICCCM 2.1: never CurrentTime for a selection we
    // answer for): from the notice of a zero-length append to a property of our window. Nothing else
    // can be waiting on this connection yet (we own nothing), so the events read meanwhile are dropped.
    std::optional<xcb_timestamp_t> serverTime() {
        xcb_connection_t* c = connection->get();
        xcb_change_property(c, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0,
                            nullptr);
        xcb_flush(c);
        while (x11::Owned<xcb_generic_event_t> event{xcb_wait_for_event(c)}) {
            if (eventType(*event) != XCB_PROPERTY_NOTIFY)
                continue;
            const auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(*event);
            if (notify.window == window && notify.atom == XCB_ATOM_WM_NAME)
                return notify.time;
        }
        return std::nullopt;
    }

    void reply(const xcb_selection_request_event_t& request, xcb_atom_t property) {
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = property;
        xcb_send_event(connection->get(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
        xcb_flush(connection->get());
    }

    void handle(const xcb_generic_event_t& event) {
        if (eventType(event) == XCB_SELECTION_CLEAR) {
            const auto& clear = reinterpret_cast<const xcb_selection_clear_event_t&>(event);
            if (clear.selection != manager || !owned)
                return;
            // Another manager took the role over, as ICCCM lets it: it answers from now on.
            owned = false;
            qCInfo(managerLog,
                   "another program has become the clipboard manager; Vellumo leaves the role to it");
            return;
        }
        // Errors (a requestor that went away before its answer) need nothing from us.
        if (eventType(event) != XCB_SELECTION_REQUEST)
            return;
        const auto& request = reinterpret_cast<const xcb_selection_request_event_t&>(event);
        // Obsolete requestors name no property: the target stands for it (ICCCM 2.2).
        const xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
        // A request from before we owned the selection was meant for the previous owner (ICCCM 2.2).
        const bool current = request.time == XCB_CURRENT_TIME || request.time >= ownedSince;
        if (!owned || request.selection != manager || request.owner != window || !current) {
            reply(request, XCB_NONE);
            return;
        }
        if (request.target == targets) {
            const xcb_atom_t offered[] = {targets, timestamp, saveTargets};
            xcb_change_property(connection->get(), XCB_PROP_MODE_REPLACE, request.requestor, property,
                                XCB_ATOM_ATOM, 32, 3, offered);
            reply(request, property);
        } else if (request.target == timestamp) {
            xcb_change_property(connection->get(), XCB_PROP_MODE_REPLACE, request.requestor, property,
                                XCB_ATOM_INTEGER, 32, 1, &ownedSince);
            reply(request, property);
        } else if (request.target == saveTargets) {
            // The list of targets the requestor may have left in the property is not needed: the
            // contents were read when they were copied, and a take-back writes every form we offer.
            qCDebug(managerLog, "window 0x%x asks to keep the clipboard", request.requestor);
            const quint64 id = ++lastRequest;
            waiting.insert(id, KeepRequest{request.requestor, property, request.time});
            keepRequested(id);
        } else {
            reply(request, XCB_NONE);
        }
    }
};

std::unique_ptr<X11ClipboardManager> X11ClipboardManager::create(const QByteArray& displayName,
                                                                 KeepRequested keepRequested) {
    auto query = x11::Connection::open(displayName);
    auto connection = x11::Connection::open(displayName);
    if (!query || !connection)
        return nullptr;
    auto d = std::make_unique<Private>();
    d->query = std::move(query);
    d->connection = std::move(connection);
    d->keepRequested = std::move(keepRequested);
    const std::vector<xcb_atom_t> atoms = d->connection->atoms(
        {"CLIPBOARD", "CLIPBOARD_MANAGER", "SAVE_TARGETS", "TARGETS", "TIMESTAMP", "NULL", "MANAGER"});
    d->clipboard = atoms[0];
    d->manager = atoms[1];
    d->saveTargets = atoms[2];
    d->targets = atoms[3];
    d->timestamp = atoms[4];
    d->null = atoms[5];
    d->managerMessage = atoms[6];

    xcb_connection_t* c = d->connection->get();
    d->window = xcb_generate_id(c);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, 0, d->window, d->connection->root(), -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    xcb_flush(c);

    auto manager = std::unique_ptr<X11ClipboardManager>(new X11ClipboardManager(std::move(d)));
    Private* p = manager->d.get();
    p->pump = std::make_unique<x11::EventPump>(p->connection,
                                               [p](const xcb_generic_event_t& event) { p->handle(event); });
    return manager;
}

X11ClipboardManager::X11ClipboardManager(std::unique_ptr<Private> p) : d(std::move(p)) {}

X11ClipboardManager::~X11ClipboardManager() {
    if (!d->owned)
        return;
    // Programs still waiting are told at once rather than at their own time-out.
    for (auto it = d->waiting.cbegin(); it != d->waiting.cend(); ++it) {
        xcb_selection_request_event_t request{};
        request.time = it->time;
        request.requestor = it->requestor;
        request.selection = d->manager;
        request.target = d->saveTargets;
        d->reply(request, XCB_NONE);
    }
    // Given back, and the server has taken it when the round trip returns: closing the connection
    // would do the same, but only once the server gets round to the closed socket.
    xcb_set_selection_owner(d->connection->get(), XCB_NONE, d->manager, d->ownedSince);
    d->ownerOf(*d->connection, d->manager);
}

bool X11ClipboardManager::clipboardHasOwner() {
    return clipboardOwner() != XCB_NONE;
}

quint32 X11ClipboardManager::clipboardOwner() {
    return d->ownerOf(*d->query, d->clipboard);
}

bool X11ClipboardManager::reportsOwnerChanges() const {
    // Asked once, at the connection's setup, and cached by xcb.
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(d->query->get(), &xcb_xfixes_id);
    return xfixes && xfixes->present;
}

bool X11ClipboardManager::acquire() {
    if (d->owned)
        return true;
    // Never taken from another manager: the user chose that one, and it would lose what it keeps.
    const xcb_window_t current = d->ownerOf(*d->connection, d->manager);
    if (current != XCB_NONE) {
        if (!d->toldNotOurs)
            qCInfo(managerLog,
                   "another program is the clipboard manager (window 0x%x); Vellumo leaves that role to it",
                   current);
        d->toldNotOurs = true;
        return false;
    }
    const std::optional<xcb_timestamp_t> time = d->serverTime();
    if (!time)
        return false;
    xcb_connection_t* c = d->connection->get();
    xcb_set_selection_owner(c, d->window, d->manager, *time);
    // Another manager may have been quicker between the two requests.
    if (d->ownerOf(*d->connection, d->manager) != d->window) {
        d->pump->drain();
        return false;
    }
    d->owned = true;
    d->ownedSince = *time;
    qCDebug(managerLog, "Vellumo is the clipboard manager (window 0x%x)", d->window);
    // ICCCM 2.8: a new manager says so to the root window's listeners.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = d->connection->root();
    message.type = d->managerMessage;
    message.data.data32[0] = *time;
    message.data.data32[1] = d->manager;
    message.data.data32[2] = d->window;
    xcb_send_event(c, 0, d->connection->root(), XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);
    d->pump->drain(); // requests that came with the replies above
    return true;
}

void X11ClipboardManager::answer(quint64 request, bool kept) {
    const auto it = d->waiting.constFind(request);
    if (it == d->waiting.constEnd())
        return;
    const KeepRequest waiting = *it;
    d->waiting.erase(it);
    qCDebug(managerLog, "window 0x%x: the clipboard is %s", waiting.requestor, kept ? "kept" : "not kept");
    xcb_selection_request_event_t original{};
    original.time = waiting.time;
    original.requestor = waiting.requestor;
    original.selection = d->manager;
    original.target = d->saveTargets;
    if (!kept) {
        d->reply(original, XCB_NONE);
        return;
    }
    // SAVE_TARGETS is a side-effect target: success is a zero-length property of type NULL (ICCCM
    // 2.6.3) named in the reply.
    xcb_change_property(d->connection->get(), XCB_PROP_MODE_REPLACE, waiting.requestor, waiting.property,
                        d->null, 32, 0, nullptr);
    d->reply(original, waiting.property);
}
