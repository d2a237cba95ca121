#include "platform/x11/X11KeystrokePoster.h"

#include "platform/x11/X11Keymap.h"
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
    if (!canPostKeystrokes())
        return false;
    d->connection->discardEvents();
    const auto keymap = x11::Keymap::fetch(*d->connection);
    const auto keysym = x11::keysymForKey(chord.key);
    const auto key = keymap && keysym ? keymap->keycode(*keysym) : std::nullopt;
    if (!key)
        return false;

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
            return false;
        pressed.push_back(*modifierKey);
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
        xcb_get_input_focus_reply(d->connection->get(), xcb_get_input_focus(d->connection->get()), nullptr));
    return sync != nullptr;
}
