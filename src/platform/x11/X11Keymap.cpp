/*
 * Translates between Qt's keys and modifiers and the X server's keycodes and modifier bits. A
 * Keymap is a snapshot: fetch() copies two tables from the server, and the lookups read those
 * copies without asking it again. A Qt key becomes a keycode through keysymForKey() and then
 * keycode(); in the other direction, modifierOfKeycode() can turn the keycodes from keysHeldDown()
 * into Qt modifiers.
 */
#include "platform/x11/X11Keymap.h"

#include <array>

namespace x11 {

namespace {

// X11 keysyms (X11/keysymdef.h).
constexpr Keysym shiftL = 0xffe1, shiftR = 0xffe2, controlL = 0xffe3, controlR = 0xffe4;
constexpr Keysym metaL = 0xffe7, metaR = 0xffe8, altL = 0xffe9, altR = 0xffea;
constexpr Keysym superL = 0xffeb, superR = 0xffec;

struct ModifierKeys {
    Qt::KeyboardModifier modifier;
    std::array<Keysym, 2> keysyms;
};
// Meta_L is where some layouts put Alt (Alt+Shift gives Meta): it counts as Alt, as Qt reads it.
constexpr std::array<ModifierKeys, 4> modifierKeys{{
    {Qt::ControlModifier, {controlL, controlR}},
    {Qt::ShiftModifier, {shiftL, shiftR}},
    {Qt::AltModifier, {altL, altR}},
    {Qt::MetaModifier, {superL, superR}},
}};

} // namespace

std::optional<Keysym> keysymForKey(Qt::Key key) {
    // Qt's letter keys are consecutive, so the offset carries over: Key_C is 2 past Key_A and
    // gives 'c'.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return Keysym('a' + (key - Qt::Key_A));
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || key == Qt::Key_Space)
        return Keysym(key); // Latin-1 keysyms are the character codes
    // Both numberings are consecutive here: F5 gives 0xffbe + 4 = 0xffc2.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return Keysym(0xffbe + (key - Qt::Key_F1));
    switch (key) {
    case Qt::Key_Return:
        return 0xff0d;
    case Qt::Key_Tab:
        return 0xff09;
    case Qt::Key_Escape:
        return 0xff1b;
    case Qt::Key_Insert:
        return 0xff63;
    case Qt::Key_Delete:
        return 0xffff;
    case Qt::Key_Backspace:
        return 0xff08;
    default:
        return std::nullopt;
    }
}

std::optional<Keymap> Keymap::fetch(Connection& connection) {
    xcb_connection_t* c = connection.get();
    const xcb_setup_t* setup = xcb_get_setup(c);
    Keymap map;
    map.m_minKeycode = setup->min_keycode;
    // Both requests are sent before either reply is awaited, so the two waits overlap. The count
    // includes both end keycodes: 8 to 255 makes 248, which fits uint8_t.
    const auto mappingCookie =
        xcb_get_keyboard_mapping(c, setup->min_keycode, uint8_t(setup->max_keycode - setup->min_keycode + 1));
    const auto modifiersCookie = xcb_get_modifier_mapping(c);

    Owned<xcb_get_keyboard_mapping_reply_t> mapping(
        xcb_get_keyboard_mapping_reply(c, mappingCookie, nullptr));
    Owned<xcb_get_modifier_mapping_reply_t> modifiers(
        xcb_get_modifier_mapping_reply(c, modifiersCookie, nullptr));
    if (!mapping || !modifiers)
        return std::nullopt;
    map.m_keysymsPerKeycode = mapping->keysyms_per_keycode;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    map.m_keysyms.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(mapping.get()));

    const xcb_keycode_t* keys = xcb_get_modifier_mapping_keycodes(modifiers.get());
    const int perModifier = modifiers->keycodes_per_modifier;
    map.m_modifierKeys.resize(8);
    for (int bit = 0; bit < 8; ++bit) {
        for (int i = 0; i < perModifier; ++i) {
            // Each modifier has the same number of slots in the reply; keycode 0 marks an unused
            // one.
            if (const xcb_keycode_t key = keys[bit * perModifier + i]; key != 0)
                map.m_modifierKeys[bit].push_back(key);
        }
    }
    return map;
}

std::optional<xcb_keycode_t> Keymap::keycode(Keysym keysym) const {
    if (m_keysymsPerKeycode == 0)
        return std::nullopt;
    const size_t keys = m_keysyms.size() / size_t(m_keysymsPerKeycode);
    // Columns are the outer loop, so an unshifted match on a high keycode wins over a shifted
    // match on a lower one.
    for (int column = 0; column < m_keysymsPerKeycode; ++column) {
        for (size_t k = 0; k < keys; ++k) {
            if (m_keysyms[k * size_t(m_keysymsPerKeycode) + size_t(column)] == keysym)
                return xcb_keycode_t(m_minKeycode + k);
        }
    }
    return std::nullopt;
}

// Searches every column of each modifier's keys and returns the lowest matching bit: a key listed
// in row 6 gives 1 << 6 = 64, which is Mod4.
uint16_t Keymap::modifierMask(Keysym keysym) const {
    for (size_t bit = 0; bit < m_modifierKeys.size(); ++bit) {
        for (const xcb_keycode_t key : m_modifierKeys[bit]) {
            for (int column = 0; column < m_keysymsPerKeycode; ++column) {
                if (keysymAt(key, column) == keysym)
                    return uint16_t(1u << bit);
            }
        }
    }
    return 0;
}

Keysym Keymap::keysymAt(xcb_keycode_t keycode, int column) const {
    if (keycode < m_minKeycode || column >= m_keysymsPerKeycode)
        return 0;
    // The table is flat, one row per keycode: with a minimum of 8 and 7 keysyms per keycode,
    // keycode 38, column 0 is at 30 * 7 = 210.
    const size_t index = size_t(keycode - m_minKeycode) * size_t(m_keysymsPerKeycode) + size_t(column);
    return index < m_keysyms.size() ? m_keysyms[index] : 0;
}

uint16_t Keymap::maskFor(Qt::KeyboardModifiers modifiers) const {
    uint16_t mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Qt::AltModifier) {
        // Alt and Super have no fixed bit in X, unlike Shift and Control, so the bit is looked up;
        // Mod1 and Mod4 are the customary places when no key gives the keysym.
        const uint16_t alt = modifierMask(altL);
        mask |= alt ? alt : uint16_t(XCB_MOD_MASK_1);
    }
    if (modifiers & Qt::MetaModifier) {
        const uint16_t super = modifierMask(superL);
        mask |= super ? super : uint16_t(XCB_MOD_MASK_4);
    }
    return mask;
}

Qt::KeyboardModifier Keymap::modifierOfKeycode(xcb_keycode_t keycode) const {
    // Only the unshifted column decides, so a key with Alt_L there and Meta_L under Shift is Alt
    // whatever else is held.
    const Keysym keysym = keysymAt(keycode, 0);
    if (keysym == metaL || keysym == metaR)
        return Qt::AltModifier;
    for (const ModifierKeys& keys : modifierKeys) {
        if (keysym == keys.keysyms[0] || keysym == keys.keysyms[1])
            return keys.modifier;
    }
    return Qt::NoModifier;
}

std::optional<xcb_keycode_t> Keymap::keycodeOfModifier(Qt::KeyboardModifier modifier) const {
    for (const ModifierKeys& keys : modifierKeys) {
        if (keys.modifier != modifier)
            continue;
        // The left key is tried first. For Alt, the Meta keysyms are not tried, although
        // modifierOfKeycode() counts them as Alt.
        for (const Keysym keysym : keys.keysyms) {
            if (const auto key = keycode(keysym))
                return key;
        }
    }
    return std::nullopt;
}

std::vector<xcb_keycode_t> keysHeldDown(Connection& connection) {
    xcb_connection_t* c = connection.get();
    Owned<xcb_query_keymap_reply_t> reply(xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr));
    std::vector<xcb_keycode_t> keys;
    if (!reply)
        return keys;
    // The reply is a bitmap of 256 keycodes, lowest bit first: bit 6 of byte 4 is keycode 38.
    for (int byte = 0; byte < 32; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            if (reply->keys[byte] & (1u << bit))
                keys.push_back(xcb_keycode_t(byte * 8 + bit));
        }
    }
    return keys;
}

} // namespace x11
