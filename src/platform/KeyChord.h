#pragma once

#include <QStringList>
#include <Qt>

// A key with the modifiers held for it, such as Ctrl+V or Super+Shift+V. Super is Qt's Meta.
struct KeyChord {
    Qt::KeyboardModifiers modifiers;
    Qt::Key key = Qt::Key_unknown;

    friend bool operator==(const KeyChord& a, const KeyChord& b) {
        return a.modifiers == b.modifiers && a.key == b.key;
    }
};

// The chord's keys as people name them, modifiers first: {"Super", "Shift", "V"}. Qt's own names would
// say "Meta" for Super and "Ins" for Insert.
QStringList keyChordKeys(const KeyChord& chord);

// The same joined as people write a shortcut: "Super+Shift+V", "Ctrl+V", "Shift+Insert".
QString keyChordText(const KeyChord& chord);
