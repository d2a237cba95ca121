#pragma once

// Internal to the X11 backend: only its .cpp files include this (and with it the xcb headers).

#include "platform/KeyChord.h"
#include "platform/x11/Xcb.h"

#include <optional>
#include <vector>

namespace x11 {

using Keysym = uint32_t;

// The keysym of a Qt key, for the keys that chords use: letters (lower case, as the keyboard's
// unshifted column holds them), digits, space and a few named keys. No value for others.
std::optional<Keysym> keysymForKey(Qt::Key key);

// The keyboard as the server maps it now: which keysyms each keycode gives and which modifier bit
// (Shift, Lock, Control, Mod1…Mod5) each modifier key sets. Fetched in one round trip per table; not
// kept across uses, so a changed layout is seen the next time.
class Keymap {
  public:
    static std::optional<Keymap> fetch(Connection& connection);

    // The first keycode that gives the keysym unshifted, else in any column; none when no key does.
    std::optional<xcb_keycode_t> keycode(Keysym keysym) const;
    // The modifier bit that a key giving this keysym sets (Super_L: usually Mod4); 0 when none.
    uint16_t modifierMask(Keysym keysym) const;
    // The modifier bits for Qt's modifiers (Meta is Super).
    uint16_t maskFor(Qt::KeyboardModifiers modifiers) const;
    // Which of Qt's modifiers a keycode is the key of (Control_L is Control); NoModifier for others.
    Qt::KeyboardModifier modifierOfKeycode(xcb_keycode_t keycode) const;
    // One key that gives each of Qt's modifiers (Control_L before Control_R).
    std::optional<xcb_keycode_t> keycodeOfModifier(Qt::KeyboardModifier modifier) const;

  private:
    Keysym keysymAt(xcb_keycode_t keycode, int column) const; // 0 outside the table

    xcb_keycode_t m_minKeycode = 0;
    int m_keysymsPerKeycode = 0;
    std::vector<Keysym> m_keysyms; // per keycode from m_minKeycode, m_keysymsPerKeycode each
    std::vector<std::vector<xcb_keycode_t>> m_modifierKeys; // per modifier bit (8)
};

// The keycodes of the keys held down now (xcb_query_keymap). Empty when the query fails.
std::vector<xcb_keycode_t> keysHeldDown(Connection& connection);

} // namespace x11
