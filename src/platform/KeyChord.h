#pragma once

#include <Qt>

// A key with the modifiers held for it, such as Ctrl+V or Super+Shift+V. Super is Qt's Meta.
struct KeyChord {
    Qt::KeyboardModifiers modifiers;
    Qt::Key key = Qt::Key_unknown;

    friend bool operator==(const KeyChord& a, const KeyChord& b) {
        return a.modifiers == b.modifiers && a.key == b.key;
    }
};
