#include "platform/x11/X11PointerWatch.h"

#include "platform/x11/X11EventPump.h"
#include "platform/x11/Xcb.h"

#include <xcb/xinput.h>

struct X11PointerWatch::Private {
    std::shared_ptr<x11::Connection> connection;
    std::unique_ptr<x11::EventPump> pump;
    uint8_t xinputOpcode = 0;
    bool watching = false;
};

std::unique_ptr<X11PointerWatch> X11PointerWatch::create(const QByteArray& displayName) {
    auto connection = x11::Connection::open(displayName);
    if (!connection)
        return nullptr;
    xcb_connection_t* c = connection->get();
    const xcb_query_extension_reply_t* xinput = xcb_get_extension_data(c, &xcb_input_id);
    if (!xinput || !xinput->present)
        return nullptr;
    // The server speaks the version a client asks for: raw events during another client's grab came
    // with 2.1, and 2.2 is what Qt asks for on its own connection.
    x11::Owned<xcb_input_xi_query_version_reply_t> version(
        xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
    if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 2))
        return nullptr;

    auto watch = std::unique_ptr<X11PointerWatch>(
        new X11PointerWatch(std::make_unique<Private>(Private{connection, nullptr, xinput->major_opcode})));
    X11PointerWatch* self = watch.get();
    Private* d = self->d.get();
    d->pump = std::make_unique<x11::EventPump>(connection, [self, d](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7f) != XCB_GE_GENERIC || !d->watching)
            return;
        const auto& generic = reinterpret_cast<const xcb_ge_generic_event_t&>(event);
        if (generic.extension != d->xinputOpcode || generic.event_type != XCB_INPUT_RAW_BUTTON_PRESS)
            return;
        // Buttons 4 to 7 are the wheel's steps: scrolling another window is no click on it.
        const uint32_t button = reinterpret_cast<const xcb_input_raw_button_press_event_t&>(event).detail;
        if (button >= 4 && button <= 7)
            return;
        Q_EMIT self->pressed();
    });
    return watch;
}

X11PointerWatch::X11PointerWatch(std::unique_ptr<Private> p) : d(std::move(p)) {}
X11PointerWatch::~X11PointerWatch() = default;

void X11PointerWatch::setWatching(bool watching) {
    if (watching == d->watching)
        return;
    d->watching = watching;
    // Selected only while watching: otherwise every click of the session would wake us.
    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           watching ? uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS) : 0u};
    xcb_connection_t* c = d->connection->get();
    // Checked, so that the selection is in place before we go on: a click right after the panel
    // opened must not slip through.
    x11::Owned<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_input_xi_select_events_checked(c, d->connection->root(), 1, &mask.head)));
    d->pump->drain();
}

bool X11PointerWatch::isWatching() const {
    return d->watching;
}
