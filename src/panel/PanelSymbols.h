#pragma once

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QPixmap>

// The symbol images the panel draws, by role. Each comes from the desktop's icon theme as the symbolic
// icon of a freedesktop name of the same meaning, else from our own small SVG (never from a theme's
// full-colour icon); either way it is drawn in the colour asked for, like text. Main thread only
// (pixmaps).
class PanelSymbols {
  public:
    enum class Symbol { magnifier, text, link, envelope, photo, doc, film, pin, deleteLeft };

    // The icon as the theme or our fallback gives it, in its own colours.
    static QIcon icon(Symbol symbol);

    // The symbol at `side` logical pixels square, in `color`, at the pixel ratio `dpr`. Cached.
    QPixmap pixmap(Symbol symbol, int side, const QColor& color, qreal dpr);

  private:
    QHash<QString, QPixmap> m_cache;
};
