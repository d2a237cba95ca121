/*
 * Holds at most one chord. grab() drops the earlier one first, so a refusal leaves none, and
 * reports by its return value alone; revoke() and bindLater() emit chordChanged() instead.
 */
#include "platform/fake/FakeGlobalShortcut.h"

GlobalShortcut::GrabResult FakeGlobalShortcut::grab(const KeyChord& chord) {
    m_chord.reset();
    if (chord.key == Qt::Key_unknown)
        return GrabResult::unsupported;
    if (m_taken.contains(chord))
        return GrabResult::taken;
    m_chord = chord;
    return GrabResult::grabbed;
}

void FakeGlobalShortcut::press(const KeyChord& chord) {
    if (m_chord == chord)
        Q_EMIT activated();
}

void FakeGlobalShortcut::revoke() {
    m_chord.reset();
    Q_EMIT chordChanged();
}

void FakeGlobalShortcut::bindLater(const KeyChord& chord) {
    m_chord = chord;
    Q_EMIT chordChanged();
}
