#include "platform/wayland/WaylandKeystrokePoster.h"

#include "model/Descriptor.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandWorkspace.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// How long after the keyboard is made and its keymap uploaded keys may be sent. Under sway, keys 0 or
// 5 ms after the upload were lost and 10 ms or more arrived into a window focused for a while; into a
// window that had just appeared (the keyboard's arrival makes sway send the focused window a leave and
// an enter) the first key was still lost 1 time in 6 at 20 ms, and 0 in 8 at 100 ms. The wait is paid
// once, by the first chord, which normally comes long after the keyboard was made at start.
constexpr std::chrono::milliseconds keymapSettleTime(100);

// XKB keycodes are evdev codes plus 8; the protocol sends evdev codes.
constexpr uint32_t evdevOffset = 8;

// The keysym of a Qt key, for the keys that chords use: letters (lower case, as the keyboard's
// unshifted level holds them), digits, space, F1–F12 and a few named keys. No value for others.
std::optional<xkb_keysym_t> keysymForKey(Qt::Key key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return xkb_keysym_t(XKB_KEY_a + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return xkb_keysym_t(XKB_KEY_0 + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return xkb_keysym_t(XKB_KEY_F1 + (key - Qt::Key_F1));
    switch (key) {
    case Qt::Key_Space:
        return XKB_KEY_space;
    case Qt::Key_Return:
        return XKB_KEY_Return;
    case Qt::Key_Tab:
        return XKB_KEY_Tab;
    case Qt::Key_Escape:
        return XKB_KEY_Escape;
    case Qt::Key_Insert:
        return XKB_KEY_Insert;
    case Qt::Key_Delete:
        return XKB_KEY_Delete;
    case Qt::Key_Backspace:
        return XKB_KEY_BackSpace;
    default:
        return std::nullopt;
    }
}

struct ModifierKey {
    Qt::KeyboardModifier modifier;
    const char* modifierName; // the XKB modifier it sets
    xkb_keysym_t keysym;      // the key that sets it
};
constexpr std::array<ModifierKey, 4> modifierKeys{{
    {Qt::ControlModifier, XKB_MOD_NAME_CTRL, XKB_KEY_Control_L},
    {Qt::ShiftModifier, XKB_MOD_NAME_SHIFT, XKB_KEY_Shift_L},
    {Qt::AltModifier, XKB_MOD_NAME_ALT, XKB_KEY_Alt_L},
    {Qt::MetaModifier, XKB_MOD_NAME_LOGO, XKB_KEY_Super_L},
}};

// The first keycode whose first level gives the keysym; none when no key does.
std::optional<xkb_keycode_t> keycodeOf(xkb_keymap* keymap, xkb_keysym_t keysym) {
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap);
         ++code) {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms);
        for (int i = 0; i < count; ++i) {
            if (syms[i] == keysym)
                return code;
        }
    }
    return std::nullopt;
}

// The keymap text in a sealed-size memory file for the compositor to map; -1 on failure.
int keymapFile(const char* text, size_t size) {
    const int fd = memfd_create("vellumo-keymap", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    if (descriptor::writeAll(fd, text, size) != size) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

struct WaylandKeystrokePoster::Private {
    std::shared_ptr<WaylandConnection> connection;
    zwp_virtual_keyboard_manager_v1* manager = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    Clock::time_point keymapUploaded;
    bool settled = false;

    ~Private() {
        if (keyboard)
            zwp_virtual_keyboard_v1_destroy(keyboard);
        if (manager)
            zwp_virtual_keyboard_manager_v1_destroy(manager);
        if (connection)
            connection->flush();
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
    }

    // Compiles a US keymap (whatever XKB_DEFAULT_* the environment sets) and makes the keyboard with it.
    bool makeKeyboard() {
        context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
        if (!context)
            return false;
        const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
        keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (!keymap)
            return false;
        char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        if (!text)
            return false;
        const size_t size = std::strlen(text) + 1; // with its NUL, as compositors send theirs
        const int fd = keymapFile(text, size);
        std::free(text);
        if (fd < 0)
            return false;
        keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, connection->seat());
        zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, uint32_t(size));
        ::close(fd); // sent: libwayland duplicated it
        keymapUploaded = Clock::now();
        return connection->flush();
    }

    void key(uint32_t time, xkb_keycode_t code, bool pressed) {
        zwp_virtual_keyboard_v1_key(keyboard, time, code - evdevOffset,
                                    pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    }
};

std::shared_ptr<WaylandKeystrokePoster>
WaylandKeystrokePoster::create(std::shared_ptr<WaylandConnection> connection) {
    if (!connection)
        return nullptr;
    auto d = std::make_unique<Private>();
    d->connection = std::move(connection);
    d->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        d->connection->bind(&zwp_virtual_keyboard_manager_v1_interface, 1, 1));
    if (d->manager && d->connection->seat() && !d->makeKeyboard()) {
        if (d->keyboard)
            zwp_virtual_keyboard_v1_destroy(d->keyboard);
        d->keyboard = nullptr;
    }
    return std::shared_ptr<WaylandKeystrokePoster>(new WaylandKeystrokePoster(std::move(d)));
}

WaylandKeystrokePoster::WaylandKeystrokePoster(std::unique_ptr<Private> p) : d(std::move(p)) {}
WaylandKeystrokePoster::~WaylandKeystrokePoster() = default;

bool WaylandKeystrokePoster::canPostKeystrokes() const {
    return d->keyboard && !d->connection->hasError();
}

Qt::KeyboardModifiers WaylandKeystrokePoster::heldModifiers() {
    return {};
}

bool WaylandKeystrokePoster::postKeyChord(const KeyChord& chord, HeldModifiers) {
    return post(chord, nullptr) == Outcome::posted;
}

KeystrokePoster::Outcome WaylandKeystrokePoster::postKeyChordTo(const RunningApplication& target,
                                                                const KeyChord& chord, HeldModifiers) {
    return post(chord, &target);
}

KeystrokePoster::Outcome WaylandKeystrokePoster::post(const KeyChord& chord,
                                                      const RunningApplication* target) {
    if (!canPostKeystrokes())
        return Outcome::failed;
    const auto keysym = keysymForKey(chord.key);
    const auto code = keysym ? keycodeOf(d->keymap, *keysym) : std::nullopt;
    if (!code)
        return Outcome::failed;
    struct Pressed {
        xkb_keycode_t code;
        xkb_mod_mask_t mask;
    };
    std::vector<Pressed> modifiers;
    for (const ModifierKey& modifier : modifierKeys) {
        if (!(chord.modifiers & modifier.modifier))
            continue;
        const xkb_mod_index_t index = xkb_keymap_mod_get_index(d->keymap, modifier.modifierName);
        const auto modifierCode = keycodeOf(d->keymap, modifier.keysym);
        if (index == XKB_MOD_INVALID || !modifierCode)
            return Outcome::failed;
        modifiers.push_back({*modifierCode, xkb_mod_mask_t(1u) << index});
    }

    if (!d->settled) {
        const auto since = Clock::now() - d->keymapUploaded;
        if (since < keymapSettleTime)
            std::this_thread::sleep_for(keymapSettleTime - since);
        d->settled = true;
    }

    if (target) {
        // The compositor's latest word on the activated toplevel, then the keys in the same flush.
        if (!d->connection->roundtrip())
            return Outcome::failed;
        if (!waylandToplevelIsActivated(*target))
            return Outcome::notFocused;
    }

    // Key times are milliseconds of an arbitrary base that only has to go forward.
    const auto time = uint32_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
    xkb_mod_mask_t depressed = 0;
    for (const Pressed& modifier : modifiers) {
        d->key(time, modifier.code, true);
        depressed |= modifier.mask;
        zwp_virtual_keyboard_v1_modifiers(d->keyboard, depressed, 0, 0, 0);
    }
    d->key(time, *code, true);
    d->key(time, *code, false);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
        d->key(time, it->code, false);
        depressed &= ~it->mask;
        zwp_virtual_keyboard_v1_modifiers(d->keyboard, depressed, 0, 0, 0);
    }
    // When the round trip returns, the compositor has taken every key above, in order.
    return d->connection->roundtrip() ? Outcome::posted : Outcome::failed;
}
