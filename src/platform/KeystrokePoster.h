#pragma once

#include "platform/KeyChord.h"

class RunningApplication;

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

    enum class Outcome {
        posted,
        // The target's window did not have the keyboard focus: nothing was posted.
        notFocused,
        // Nothing was posted: keystrokes cannot be posted, or the key is not on the keyboard.
        failed,
    };
    // Like postKeyChord(), but the keys reach `target` or nobody: they are posted only if the target's
    // own window has the keyboard focus, and the display takes that check and the keys as one step, so
    // that a focus change at the wrong moment (another window, the target closing or hiding) cannot
    // send them elsewhere. Another window of the same application is not the target. This is how a
    // paste is typed: keys typed into the wrong window could paste a secret into a chat.
    virtual Outcome postKeyChordTo(const RunningApplication& target, const KeyChord& chord,
                                   HeldModifiers held = HeldModifiers::release) = 0;

  protected:
    KeystrokePoster() = default;
};
