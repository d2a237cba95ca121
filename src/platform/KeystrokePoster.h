#pragma once

#include "platform/KeyChord.h"

// Types keys into whichever window has the keyboard focus, as if the user had pressed them: how a
// paste reaches the application the user was working in. Used on the main thread.
class KeystrokePoster {
  public:
    virtual ~KeystrokePoster() = default;

    // Whether the display lets us post keystrokes at all. Without it, pasting leaves the clip on the
    // clipboard for the user to paste.
    virtual bool canPostKeystrokes() const = 0;

    // The modifiers the user holds down right now (Control, Shift, Alt, Super), asked of the display
    // each time: right after a global shortcut, the user is usually still holding its modifiers.
    virtual Qt::KeyboardModifiers heldModifiers() = 0;

    // What to do about modifiers that the user holds and that are not part of a posted chord.
    enum class HeldModifiers {
        // Release them first, so that the target receives exactly the chord. They stay released for
        // the display even though the user's fingers are still on them.
        release,
        // Leave them: the target receives them along with the chord. For callers that waited until
        // heldModifiers() came back empty.
        keep,
    };

    // Presses the chord's modifiers, presses and releases its key, and releases the modifiers again.
    // Returns once the display has taken the keys. False when nothing was posted: keystrokes cannot be
    // posted, or the key is not on the keyboard.
    virtual bool postKeyChord(const KeyChord& chord, HeldModifiers held = HeldModifiers::release) = 0;

  protected:
    KeystrokePoster() = default;
};
