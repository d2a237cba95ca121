#include "platform/x11/X11GlobalShortcut.h"

#include "platform/x11/X11EventPump.h"
#include "platform/x11/X11Keymap.h"
#include "platform/x11/Xcb.h"

#include <vector>

namespace {

constexpr uint8_t badAccess = 10;
constexpr x11::Keysym numLockKeysym = 0xff7f;
// The modifier bits of a key event's state; the rest are pointer buttons.
constexpr uint16_t modifierBits = 0xff;

} // namespace

struct X11GlobalShortcut::Private {
    std::shared_ptr<x11::Connection> connection;
    std::unique_ptr<x11::EventPump> pump;
    std::optional<KeyChord> chord;
    xcb_keycode_t keycode = 0;
    uint16_t modifiers = 0;
    uint16_t lockBits = 0; // Caps Lock and Num Lock: ignored in presses
    std::vector<uint16_t> grabbedMasks;
    // Auto-repeat of a held chord comes as a release and a press with one time stamp: the press of
    // such a pair is not a new press.
    std::optional<xcb_timestamp_t> lastRelease;

    void ungrabAll() {
        for (const uint16_t mask : grabbedMasks)
            xcb_ungrab_key(connection->get(), keycode, connection->root(), mask);
        grabbedMasks.clear();
        xcb_flush(connection->get());
    }
};

std::unique_ptr<X11GlobalShortcut> X11GlobalShortcut::create(const QByteArray& displayName) {
    auto connection = x11::Connection::open(displayName);
    if (!connection)
        return nullptr;
    auto shortcut = std::unique_ptr<X11GlobalShortcut>(new X11GlobalShortcut(
        std::make_unique<Private>(Private{std::move(connection), {}, {}, 0, 0, 0, {}, {}})));
    X11GlobalShortcut* self = shortcut.get();
    Private* d = self->d.get();
    d->pump = std::make_unique<x11::EventPump>(d->connection, [self, d](const xcb_generic_event_t& event) {
        const uint8_t type = event.response_type & 0x7f;
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
            return;
        const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(event);
        if (!d->chord || key.detail != d->keycode)
            return;
        if (type == XCB_KEY_RELEASE) {
            d->lastRelease = key.time;
            return;
        }
        if (d->lastRelease == key.time)
            return;
        if ((key.state & modifierBits & ~d->lockBits) == d->modifiers) {
            // The press turned our passive grab into an active grab of the whole keyboard, held until
            // the key goes up. Let go of it at once, and wait until the server has done so: the panel
            // that opens next must take the keyboard itself, and the server refuses a grab while
            // another client holds one.
            xcb_connection_t* c = d->connection->get();
            xcb_ungrab_keyboard(c, key.time);
            free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            Q_EMIT self->activated();
        }
    });
    return shortcut;
}

X11GlobalShortcut::X11GlobalShortcut(std::unique_ptr<Private> p) : d(std::move(p)) {}

X11GlobalShortcut::~X11GlobalShortcut() {
    ungrab();
}

GlobalShortcut::GrabResult X11GlobalShortcut::grab(const KeyChord& chord) {
    ungrab();
    xcb_connection_t* c = d->connection->get();
    const auto keymap = x11::Keymap::fetch(*d->connection);
    const auto keysym = x11::keysymForKey(chord.key);
    const auto keycode = keymap && keysym ? keymap->keycode(*keysym) : std::nullopt;
    if (!keycode)
        return GrabResult::unsupported;

    d->keycode = *keycode;
    d->modifiers = keymap->maskFor(chord.modifiers);
    uint16_t numLock = keymap->modifierMask(numLockKeysym);
    if (numLock == 0)
        numLock = XCB_MOD_MASK_2; // where every common layout puts it
    d->lockBits = XCB_MOD_MASK_LOCK | numLock;
    // A passive grab matches modifiers exactly, so the chord is grabbed once for each state of the
    // lock keys.
    const std::vector<uint16_t> masks{0, XCB_MOD_MASK_LOCK, numLock, uint16_t(XCB_MOD_MASK_LOCK | numLock)};
    std::vector<xcb_void_cookie_t> cookies;
    for (const uint16_t lock : masks)
        cookies.push_back(xcb_grab_key_checked(c, 0, d->connection->root(), d->modifiers | lock, d->keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool taken = false;
    bool failed = false;
    for (size_t i = 0; i < cookies.size(); ++i) {
        if (xcb_generic_error_t* error = xcb_request_check(c, cookies[i])) {
            (error->error_code == badAccess ? taken : failed) = true;
            std::free(error);
        } else {
            d->grabbedMasks.push_back(uint16_t(d->modifiers | masks[i]));
        }
    }
    d->pump->drain();
    // All or nothing: a chord that works only with Num Lock off would puzzle more than a clear refusal.
    if (taken || failed) {
        d->ungrabAll();
        return taken ? GrabResult::taken : GrabResult::unsupported;
    }
    d->chord = chord;
    d->lastRelease.reset();
    return GrabResult::grabbed;
}

void X11GlobalShortcut::ungrab() {
    d->ungrabAll();
    d->chord.reset();
}

std::optional<KeyChord> X11GlobalShortcut::chord() const {
    return d->chord;
}
