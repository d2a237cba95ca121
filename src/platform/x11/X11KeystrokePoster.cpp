#include "platform/x11/X11KeystrokePoster.h"

#include "platform/x11/X11Keymap.h"
#include "platform/x11/X11Workspace.h"
#include "platform/x11/Xcb.h"

#include <xcb/xtest.h>

#include <algorithm>

struct X11KeystrokePoster::Private {
    std::shared_ptr<x11::Connection> connection;
    bool hasXTest = false;

    void fakeKey(uint8_t type, xcb_keycode_t key) {
        xcb_test_fake_input(connection->get(), type, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
};

std::unique_ptr<X11KeystrokePoster> X11KeystrokePoster::create(const QByteArray& displayName) {
    auto connection = x11::Connection::open(displayName);
    if (!connection)
        return nullptr;
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(connection->get(), &xcb_test_id);
    const bool present = xtest && xtest->present;
    return std::unique_ptr<X11KeystrokePoster>(
        new X11KeystrokePoster(std::make_unique<Private>(Private{std::move(connection), present})));
}

X11KeystrokePoster::X11KeystrokePoster(std::unique_ptr<Private> p) : d(std::move(p)) {}
X11KeystrokePoster::~X11KeystrokePoster() = default;

bool X11KeystrokePoster::canPostKeystrokes() const {
    return d->hasXTest && !d->connection->hasError();
}

Qt::KeyboardModifiers X11KeystrokePoster::heldModifiers() {
    d->connection->discardEvents();
    const auto keymap = x11::Keymap::fetch(*d->connection);
    if (!keymap)
        return {};
    Qt::KeyboardModifiers held;
    for (const xcb_keycode_t key : x11::keysHeldDown(*d->connection))
        held |= keymap->modifierOfKeycode(key);
    return held;
}

bool X11KeystrokePoster::postKeyChord(const KeyChord& chord, HeldModifiers held) {
    return post(chord, held, XCB_NONE) == Outcome::posted;
}

KeystrokePoster::Outcome X11KeystrokePoster::postKeyChordTo(const RunningApplication& target,
                                                            const KeyChord& chord, HeldModifiers held) {
    const xcb_window_t window = x11WindowOf(target);
    if (window == XCB_NONE)
        return Outcome::notFocused;
    return post(chord, held, window);
}

namespace {

// Waits until the X server has processed every request this application made on Qt's own connection.
// The panel is a Qt::Popup: Qt grabs the keyboard for it on that connection, and closing it queues the
// UngrabKeyboard (then the unmap, which would also end the grab) there. Keys the server takes from our
// connection while that grab still holds go to the hidden panel, not to the window with the focus,
// and the focus check cannot tell: a grab does not move the focus. The server keeps the order of one
// connection's requests, never of two, so once a round trip on Qt's connection returns the grab is
// gone. (The hot key's own grab is let go, with a round trip, before the panel even opens.)
void syncApplicationConnection() {
    if (xcb_connection_t* c = x11::qtConnection())
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Whether the keyboard focus is on `target` or on a window inside it (some toolkits focus a child of
// their top-level window). The window manager's frame around it, the root, PointerRoot and None are
// not the target: keys sent there may reach any window.
bool focusIsWithin(xcb_connection_t* c, xcb_window_t target) {
    x11::Owned<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (!focus)
        return false;
    xcb_window_t window = focus->focus;
    // Toolkits nest a few windows at most; the bound only guards against a loop.
    for (int depth = 0; depth < 64 && window != XCB_NONE && window != XCB_INPUT_FOCUS_POINTER_ROOT; ++depth) {
        if (window == target)
            return true;
        x11::Owned<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree || tree->parent == window || window == tree->root)
            return false;
        window = tree->parent;
    }
    return false;
}

} // namespace

KeystrokePoster::Outcome X11KeystrokePoster::post(const KeyChord& chord, HeldModifiers held,
                                                  uint32_t target) {
    if (!canPostKeystrokes())
        return Outcome::failed;
    d->connection->discardEvents();
    const auto keymap = x11::Keymap::fetch(*d->connection);
    const auto keysym = x11::keysymForKey(chord.key);
    const auto key = keymap && keysym ? keymap->keycode(*keysym) : std::nullopt;
    if (!key)
        return Outcome::failed;

    // The modifier keys held now. A chord modifier the user already holds is not pressed again (nor
    // released after: the user's finger is on it); any other held modifier would reach the target
    // with the chord (Super+Shift from the hot key turns Ctrl+V into something no program pastes on),
    // so it is released first, unless the caller wants it kept.
    std::vector<xcb_keycode_t> heldKeys;
    Qt::KeyboardModifiers heldChordModifiers;
    for (const xcb_keycode_t down : x11::keysHeldDown(*d->connection)) {
        const Qt::KeyboardModifier modifier = keymap->modifierOfKeycode(down);
        if (modifier == Qt::NoModifier)
            continue;
        if (chord.modifiers & modifier)
            heldChordModifiers |= modifier;
        else if (held == HeldModifiers::release)
            heldKeys.push_back(down);
    }
    std::vector<xcb_keycode_t> pressed;
    for (const Qt::KeyboardModifier modifier :
         {Qt::ControlModifier, Qt::ShiftModifier, Qt::AltModifier, Qt::MetaModifier}) {
        if (!(chord.modifiers & modifier) || (heldChordModifiers & modifier))
            continue;
        const auto modifierKey = keymap->keycodeOfModifier(modifier);
        if (!modifierKey)
            return Outcome::failed;
        pressed.push_back(*modifierKey);
    }

    syncApplicationConnection();
    xcb_connection_t* c = d->connection->get();
    // XTEST types into whatever window has the focus when the server takes the keys. With the server
    // grabbed, no other client's request (a window manager moving the focus, the target unmapping
    // itself) runs between our look at the focus and the keys, and the keys are delivered before the
    // grab ends: the round trip below runs only after the server has processed them.
    if (target != XCB_NONE) {
        xcb_grab_server(c);
        if (!focusIsWithin(c, target)) {
            xcb_ungrab_server(c);
            xcb_flush(c);
            return Outcome::notFocused;
        }
    }
    for (const xcb_keycode_t up : heldKeys)
        d->fakeKey(XCB_KEY_RELEASE, up);
    for (const xcb_keycode_t down : pressed)
        d->fakeKey(XCB_KEY_PRESS, down);
    d->fakeKey(XCB_KEY_PRESS, *key);
    d->fakeKey(XCB_KEY_RELEASE, *key);
    std::for_each(pressed.rbegin(), pressed.rend(),
                  [&](xcb_keycode_t up) { d->fakeKey(XCB_KEY_RELEASE, up); });
    // A round trip: when it returns, the server has taken every key above, in order.
    x11::Owned<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (target != XCB_NONE) {
        xcb_ungrab_server(c);
        xcb_flush(c);
    }
    return sync ? Outcome::posted : Outcome::failed;
}
