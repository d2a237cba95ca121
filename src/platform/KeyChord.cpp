/*
 * Turns a key chord into display text: its modifiers in a fixed order, then its key, joined with
 * plus signs.
 */
#include "platform/KeyChord.h"

#include <QKeySequence>

QStringList keyChordKeys(const KeyChord& chord) {
    QStringList keys;
    if (chord.modifiers & Qt::ControlModifier)
        keys << QStringLiteral("Ctrl");
    if (chord.modifiers & Qt::AltModifier)
        keys << QStringLiteral("Alt");
    if (chord.modifiers & Qt::MetaModifier)
        keys << QStringLiteral("Super");
    if (chord.modifiers & Qt::ShiftModifier)
        keys << QStringLiteral("Shift");
    // Portable text is not translated, so the key's name matches the English modifier names above.
    keys << (chord.key == Qt::Key_Insert ? QStringLiteral("Insert")
                                         : QKeySequence(chord.key).toString(QKeySequence::PortableText));
    return keys;
}

QString keyChordText(const KeyChord& chord) {
    return keyChordKeys(chord).join(u'+');
}
