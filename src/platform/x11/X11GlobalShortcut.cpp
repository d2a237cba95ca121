#include "platform/x11/X11GlobalShortcut.h"

#include "platform/x11/X11EventPump.h"
#include "platform/x11/X11Keymap.h"
#include "platform/x11/Xcb.h"

#include <QLoggingCategory>

#include <array>

Q_LOGGING_CATEGORY(shortcutLog, "vellumo.shortcut", QtWarningMsg)

namespace {

constexpr uint8_t badAccess = 10;
constexpr x11::Keysym numLockKeysym = 0xff7f;
// The modifier bits of a key event's state; the rest are pointer buttons.
constexpr uint16_t modifierBits = 0xff;

// Where a chord sits on the keyboard as the server maps it at one moment. A passive grab is made on a
// keycode and modifier bits, not on keysyms: when the mapping changes (setxkbmap, xmodmap), a grab
// made before stays on a key that may now give another letter.
struct Placement {
    xcb_keycode_t keycode = 0;
    uint16_t modifiers = 0;
    uint16_t numLock = 0;

    bool operator==(const Placement&) const = default;

    // A passive grab matches modifiers exactly, so the chord is grabbed once for each state of the
    // lock keys.
    std::array<uint16_t, 4> masks() const {
        return {modifiers, uint16_t(modifiers | XCB_MOD_MASK_LOCK), uint16_t(modifiers | numLock),
                uint16_t(modifiers | XCB_MOD_MASK_LOCK | numLock)};
    }
    uint16_t lockBits() const { return uint16_t(XCB_MOD_MASK_LOCK | numLock); }
};

std::optional<Placement> placementOf(x11::Connection& connection, const KeyChord& chord) {
    const auto keymap = x11::Keymap::fetch(connection);
    const auto keysym = x11::keysymForKey(chord.key);
    const auto keycode = keymap && keysym ? keymap->keycode(*keysym) : std::nullopt;
    if (!keycode)
        return std::nullopt;
    uint16_t numLock = keymap->modifierMask(numLockKeysym);
    if (numLock == 0)
        numLock = XCB_MOD_MASK_2; // where every common layout puts it
    return Placement{*keycode, keymap->maskFor(chord.modifiers), numLock};
}

} // namespace

struct X11GlobalShortcut::Private {
    std::shared_ptr<x11::Connection> connection;
    std::unique_ptr<x11::EventPump> pump;
    // The chord asked for by grab(), until ungrab(): kept while the grab is lost to a mapping change,
    // so that the next change can bring it back.
    std::optional<KeyChord> wanted;
    // Where the grab is held now; none while it is not.
    std::optional<Placement> held;
    // Auto-repeat of a held chord comes as a release and a press with one time stamp: the press of
    // such a pair is not a new press.
    std::optional<xcb_timestamp_t> lastRelease;

    // All or nothing: a chord that works only with Num Lock off would puzzle more than a clear refusal.
    GrabResult grabAt(const Placement& placement) {
        xcb_connection_t* c = connection->get();
        std::array<xcb_void_cookie_t, 4> cookies;
        const auto masks = placement.masks();
        for (size_t i = 0; i < masks.size(); ++i)
            cookies[i] = xcb_grab_key_checked(c, 0, connection->root(), masks[i], placement.keycode,
                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        bool taken = false;
        bool failed = false;
        for (const xcb_void_cookie_t cookie : cookies) {
            if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
                (error->error_code == badAccess ? taken : failed) = true;
                std::free(error);
            }
        }
        if (taken || failed) {
            // Ungrabbing a combination that another client holds leaves that client's grab alone.
            ungrabAt(placement);
            return taken ? GrabResult::taken : GrabResult::unsupported;
        }
        held = placement;
        lastRelease.reset();
        return GrabResult::grabbed;
    }

    void ungrabAt(const Placement& placement) {
        for (const uint16_t mask : placement.masks())
            xcb_ungrab_key(connection->get(), placement.keycode, connection->root(), mask);
        xcb_flush(connection->get());
    }

    void ungrabHeld() {
        if (held)
            ungrabAt(*held);
        held.reset();
    }

    // The keyboard mapping changed: move the grab to wherever the chord's keysym now is. The old key
    // is let go first, so that it no longer answers to Super+Shift with the letter it now gives. A
    // mapping that leaves the chord where it was (the modifier half of a layout change, a layout that
    // keeps V in place) leaves the grab alone: releasing it even for a moment would let another
    // client take it.
    void followMapping() {
        if (!wanted)
            return;
        const auto now = placementOf(*connection, *wanted);
        if (now && now == held)
            return;
        const bool wasHeld = held.has_value();
        ungrabHeld();
        const GrabResult result = now ? grabAt(*now) : GrabResult::unsupported;
        // Said once when the grab is lost, not again at each change that fails to bring it back (a
        // layout change comes as two notices, keyboard and modifiers).
        if (result != GrabResult::grabbed && wasHeld)
            qCWarning(shortcutLog,
                      "The keyboard mapping changed and the global shortcut %s; it is tried again at the "
                      "next change",
                      result == GrabResult::taken ? "is now held by another program" : "has no key any more");
    }
};

std::unique_ptr<X11GlobalShortcut> X11GlobalShortcut::create(const QByteArray& displayName) {
    auto connection = x11::Connection::open(displayName);
    if (!connection)
        return nullptr;
    auto shortcut = std::unique_ptr<X11GlobalShortcut>(
        new X11GlobalShortcut(std::make_unique<Private>(Private{std::move(connection), {}, {}, {}, {}})));
    X11GlobalShortcut* self = shortcut.get();
    Private* d = self->d.get();
    d->pump = std::make_unique<x11::EventPump>(d->connection, [self, d](const xcb_generic_event_t& event) {
        const uint8_t type = event.response_type & 0x7f;
        // The server sends MappingNotify to every client without being asked. setxkbmap changes the
        // map through XKB, and the server repeats each such change as core MappingNotify (keyboard,
        // then modifiers) to the clients that have not initialised XKB, which this connection never
        // does. One that had would get no MappingNotify for a new keyboard and would have to select
        // XKB's own events instead.
        if (type == XCB_MAPPING_NOTIFY) {
            const auto& mapping = reinterpret_cast<const xcb_mapping_notify_event_t&>(event);
            if (mapping.request != XCB_MAPPING_POINTER)
                d->followMapping();
            return;
        }
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
            return;
        const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(event);
        if (!d->held || key.detail != d->held->keycode)
            return;
        if (type == XCB_KEY_RELEASE) {
            d->lastRelease = key.time;
            return;
        }
        if (d->lastRelease == key.time)
            return;
        if ((key.state & modifierBits & ~d->held->lockBits()) == d->held->modifiers) {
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
    const auto placement = placementOf(*d->connection, chord);
    const GrabResult result = placement ? d->grabAt(*placement) : GrabResult::unsupported;
    if (result == GrabResult::grabbed)
        d->wanted = chord;
    d->pump->drain();
    return result;
}

void X11GlobalShortcut::ungrab() {
    d->ungrabHeld();
    d->wanted.reset();
}

std::optional<KeyChord> X11GlobalShortcut::chord() const {
    if (!d->held)
        return std::nullopt;
    return d->wanted;
}
