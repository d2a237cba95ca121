/*
 * Finds a symbolic icon in the theme and recolours it through its alpha.
 */
#include "platform/ThemeSymbols.h"

#include <QPainter>

QIcon themeSymbol(const QStringList& names) {
    for (const QString& name : names) {
        const QString symbolic = name + QStringLiteral("-symbolic");
        if (QIcon::hasThemeIcon(symbolic))
            return QIcon::fromTheme(symbolic);
    }
    return {};
}

QPixmap tintedSymbol(const QIcon& icon, int pixels, const QColor& color) {
    QPixmap tinted(pixels, pixels);
    // A new pixmap's contents are undefined, and stray alpha would be tinted too.
    tinted.fill(Qt::transparent);
    QPainter p(&tinted);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    icon.paint(&p, QRect(0, 0, pixels, pixels));
    // SourceIn scales the fill by the alpha already painted, so the icon must be drawn first.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(tinted.rect(), color);
    return tinted;
}
