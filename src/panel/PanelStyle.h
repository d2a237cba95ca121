#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

// The panel's text styles and colour levels, taken from the desktop's font and palette so that the panel
// follows a light or dark theme. Sizes are logical pixels; Qt scales them to the screen's pixel ratio.
struct PanelStyle {
    QFont title;   // the typed query and its placeholder
    QFont body;    // a row's text
    QFont caption; // metadata, chips, counts, key hints
    QFont monoCaption;

    QColor primary;    // text on the card
    QColor secondary;  // symbols, metadata, hints
    QColor tertiary;   // the placeholder
    QColor quaternary; // keycaps and idle chips
    QColor selection;  // the selected row and the active chip
    QColor accent;     // the search cursor
    QColor separator;  // dividers and the card's edge
    QColor card;       // the card behind everything (opaque; made translucent by the panel when it can)

    static PanelStyle fromPalette(const QPalette& palette, const QFont& baseFont);
};
