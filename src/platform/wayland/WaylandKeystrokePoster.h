#pragma once

#include "platform/KeystrokePoster.h"

#include <memory>

class WaylandConnection;

// Keystrokes through a virtual keyboard (zwp_virtual_keyboard_manager_v1, offered by wlroots
// compositors such as sway): the compositor takes its keys as if typed on a keyboard of the seat, and
// delivers them to the window it has focused.
//
// One virtual keyboard serves the whole run: creating or destroying one made the focused window lose
// and regain the keyboard focus (measured under sway). Its keymap is our own, a US layout compiled with
// xkbcommon and uploaded once: a chord names keys by what they mean (V, Insert, Control), and in our
// keymap the keycode we send means exactly that whatever layout the user types with. Keys sent right
// after the keyboard was made were lost (measured), so the first chord waits until 100 ms have passed
// since then; later chords do not wait.
//
// sway gives a virtual keyboard the keymap of its `input` configuration instead of ours when that
// configuration is applied after our upload (`swaymsg input type:keyboard xkb_layout de`, a reload):
// then letters land where that layout has them (V, Insert, Return and the modifiers stay where they
// are in the common Latin layouts). Ours is in force again when the poster is made anew.
class WaylandKeystrokePoster final : public KeystrokePoster {
  public:
    // Null only without a connection. Without a virtual-keyboard manager or a seat, or when the keymap
    // cannot be compiled (no XKB data installed), the poster says canPostKeystrokes() false and posts
    // nothing: pasting then leaves the clip on the clipboard for the user.
    static std::shared_ptr<WaylandKeystrokePoster> create(std::shared_ptr<WaylandConnection> connection);
    ~WaylandKeystrokePoster() override;

    bool canPostKeystrokes() const override;
    // Always none: Wayland tells a client which keys are down only while one of its own windows has
    // the keyboard focus, and a paste is typed into another application's window. Our keyboard's
    // chords carry their own modifier state, which is what the target sees with them; the modifiers
    // the user holds on the physical keyboard take effect again with the next key the user types.
    Qt::KeyboardModifiers heldModifiers() override;
    // `held` has no effect: see heldModifiers().
    bool postKeyChord(const KeyChord& chord, HeldModifiers held = HeldModifiers::release) override;
    // The check and the keys: a round trip brings the compositor's latest word on which toplevel is
    // activated, and the keys follow in the same flush only if it is the target's (a handle of
    // WaylandWorkspace; any other is notFocused). Unlike an X server, a compositor offers no grab that
    // makes the check and the keys one step: a focus change the compositor makes after it sent that
    // word and before it takes our keys (the user clicking another window within that millisecond or
    // two, or the target closing) still sends them to the newly focused window.
    Outcome postKeyChordTo(const RunningApplication& target, const KeyChord& chord,
                           HeldModifiers held = HeldModifiers::release) override;

  private:
    Outcome post(const KeyChord& chord, const RunningApplication* target);

    struct Private;
    explicit WaylandKeystrokePoster(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};
