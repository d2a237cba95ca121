#pragma once

#include "platform/GlobalShortcut.h"

#include <QList>

// A global shortcut that a test presses with press(). Chords that "another program" holds are refused
// as taken.
class FakeGlobalShortcut final : public GlobalShortcut {
    Q_OBJECT

  public:
    GrabResult grab(const KeyChord& chord) override;
    void ungrab() override { m_chord.reset(); }
    std::optional<KeyChord> chord() const override { return m_chord; }

    void setTakenByAnotherProgram(const KeyChord& chord) { m_taken.append(chord); }
    // The user presses a chord: activated() when it is the one grabbed.
    void press(const KeyChord& chord);
    // The desktop lets go of the chord grabbed, after grab() said `grabbed` (a portal whose dialog the
    // user cancels), or binds it after all (a trigger assigned later): chordChanged().
    void revoke();
    void bindLater(const KeyChord& chord);

  private:
    std::optional<KeyChord> m_chord;
    QList<KeyChord> m_taken;
};
