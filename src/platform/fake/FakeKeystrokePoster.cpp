/*
 * Records chords as a focused window would receive them, with the user's held modifiers merged in.
 */
#include "platform/fake/FakeKeystrokePoster.h"

#include "platform/RunningApplication.h"

bool FakeKeystrokePoster::postKeyChord(const KeyChord& chord, HeldModifiers held) {
    if (!m_canPost || chord.key == Qt::Key_unknown)
        return false;
    // With Ctrl+Shift held, posting Ctrl+V leaves Ctrl held and records Ctrl+V; without the
    // release it records Ctrl+Shift+V.
    if (held == HeldModifiers::release)
        m_held &= chord.modifiers; // the others were released for the display, as the real one does
    m_received.append(KeyChord{chord.modifiers | m_held, chord.key});
    return true;
}

KeystrokePoster::Outcome FakeKeystrokePoster::postKeyChordTo(const RunningApplication& target,
                                                             const KeyChord& chord, HeldModifiers held) {
    if (!m_canPost || chord.key == Qt::Key_unknown)
        return Outcome::failed;
    // Checked before posting, so an inactive target leaves the record and the held modifiers
    // untouched.
    if (!target.isActive())
        return Outcome::notFocused;
    return postKeyChord(chord, held) ? Outcome::posted : Outcome::failed;
}
