#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QStringList>

// Symbols from the desktop's icon theme. A theme draws the symbols meant to be painted in the text
// colour under their "-symbolic" names (Adwaita's grey outlines, Breeze's line art); its other icons
// are full-colour pictures (Adwaita's envelope, document and delete icons), whose shape painted in
// one colour is a blob. So only the "-symbolic" icons serve as symbols, and a theme without them
// leaves the caller to its own drawing. Main thread (pixmaps).

// The theme's symbol of the first of `names` (freedesktop names, without "-symbolic") that it has,
// else a null icon.
QIcon themeSymbol(const QStringList& names);

// `icon` at `pixels` square (device pixels) in `color`: its shape kept, its own colours replaced, so
// that it reads like text of that colour.
QPixmap tintedSymbol(const QIcon& icon, int pixels, const QColor& color);
