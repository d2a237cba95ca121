#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPainterPath>

// The tray icon: a rounded square with the number of clips in it. Sizes are in logical pixels of a
// 22 × 22 icon; the icon carries 1× and 2× pixmaps. Needs a QGuiApplication (fonts).

// The rounded square's outline, in a 22 × 22 box with the origin at the top left.
QPainterPath statusIconOutline();

// The icon for clipCount clips drawn in color (the tray's text colour: the palette's window text) at
// scale × 22 pixels: the outline, and the count (99 for more) centred in it; for 0 the outline alone.
QImage renderStatusIcon(int clipCount, const QColor& color, qreal scale);

// The tray icon for clipCount clips, with 22 × 22 and 44 × 44 pixmaps.
QIcon makeStatusIcon(int clipCount, const QColor& color);

// The blue dot beside the menu's "Update Available…": 10 × 10 with a dot 8 across. Made once.
const QIcon& updateBadge();
