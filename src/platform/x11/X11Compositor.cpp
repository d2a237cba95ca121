#include "platform/x11/X11Compositor.h"

#include "platform/x11/X11EventPump.h"
#include "platform/x11/Xcb.h"

#include <xcb/xfixes.h>

struct X11Compositor::Private {
    std::shared_ptr<x11::Connection> connection;
    std::unique_ptr<x11::EventPump> pump;
    uint8_t firstXFixesEvent = 0;
    bool running = false;
};

std::unique_ptr<X11Compositor> X11Compositor::create(const QByteArray& displayName) {
    auto connection = x11::Connection::open(displayName);
    if (!connection)
        return nullptr;
    xcb_connection_t* c = connection->get();
    const xcb_atom_t selection =
        connection->atom("_NET_WM_CM_S" + QByteArray::number(connection->screenNumber()));
    // Without XFixes (some nested and remote servers) the answer at start stands for good.
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    bool notices = xfixes && xfixes->present;
    if (notices) {
        // XFixes answers nothing to a client that has not told it which version it speaks.
        x11::Owned<xcb_xfixes_query_version_reply_t> version(
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
        notices = version != nullptr;
    }
    // Asked for before the owner is read, so that no change falls between the two.
    if (notices)
        xcb_xfixes_select_selection_input(c, connection->root(), selection,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    x11::Owned<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));

    auto compositor = std::unique_ptr<X11Compositor>(new X11Compositor(
        std::make_unique<Private>(Private{connection, nullptr, notices ? xfixes->first_event : uint8_t(0),
                                          owner && owner->owner != XCB_NONE})));
    if (!notices)
        return compositor;
    X11Compositor* self = compositor.get();
    Private* d = self->d.get();
    d->pump = std::make_unique<x11::EventPump>(connection, [self, d](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7f) != d->firstXFixesEvent + XCB_XFIXES_SELECTION_NOTIFY)
            return;
        const auto& notice = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
        const bool running = notice.owner != XCB_NONE;
        if (running == d->running)
            return;
        d->running = running;
        Q_EMIT self->isRunningChanged();
    });
    d->pump->drain(); // a notice may have come with the replies above
    return compositor;
}

X11Compositor::X11Compositor(std::unique_ptr<Private> p) : d(std::move(p)) {}
X11Compositor::~X11Compositor() = default;

bool X11Compositor::isRunning() const {
    return d->running;
}
