#pragma once

#include "platform/KeystrokePoster.h"

#include <QList>

// Keystrokes into a pretend focused window: a test sets which modifiers the user holds and reads back
// what the window received, modifiers held by the user included.
class FakeKeystrokePoster final : public KeystrokePoster {
  public:
    bool canPostKeystrokes() const override { return m_canPost; }
    Qt::KeyboardModifiers heldModifiers() override { return m_held; }
    bool postKeyChord(const KeyChord& chord, HeldModifiers held = HeldModifiers::release) override;
    // The pretend focused window is the active application's: a target that is not active gets nothing.
    Outcome postKeyChordTo(const RunningApplication& target, const KeyChord& chord,
                           HeldModifiers held = HeldModifiers::release) override;

    void setCanPostKeystrokes(bool canPost) { m_canPost = canPost; }
    // The modifiers the user holds (until a posted chord releases them, or the test changes them).
    void setHeldModifiers(Qt::KeyboardModifiers held) { m_held = held; }
    // Each chord as the focused window received it.
    const QList<KeyChord>& received() const { return m_received; }

  private:
    bool m_canPost = true;
    Qt::KeyboardModifiers m_held;
    QList<KeyChord> m_received;
};
