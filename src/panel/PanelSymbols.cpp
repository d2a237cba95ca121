/*
 * Maps each symbol role to a list of theme icon names and a built-in SVG, and takes the SVG when
 * the names give no icon. The pixmap path builds on that lookup: it tints the icon's shape, marks
 * the result with the pixel ratio and keeps it in a cache owned by the object. Entries are added
 * on a miss and stay, so a new colour, size, ratio or theme adds images beside the old ones.
 */
#include "panel/PanelSymbols.h"

#include "platform/ThemeSymbols.h"

#include <QStringList>

#include <cmath>

namespace {

struct SymbolSource {
    QStringList themeNames; // tried in order
    const char* fallback;   // our own SVG in the resources
};

SymbolSource sourceOf(PanelSymbols::Symbol symbol) {
    using S = PanelSymbols::Symbol;
    switch (symbol) {
    case S::magnifier:
        return {{QStringLiteral("edit-find"), QStringLiteral("system-search")},
                ":/vellumo/symbols/magnifier.svg"};
    case S::text:
        return {{QStringLiteral("format-justify-left"), QStringLiteral("text-x-generic")},
                ":/vellumo/symbols/text.svg"};
    case S::link:
        return {{QStringLiteral("insert-link")}, ":/vellumo/symbols/link.svg"};
    case S::envelope:
        return {{QStringLiteral("mail-message"), QStringLiteral("mail-unread")},
                ":/vellumo/symbols/envelope.svg"};
    case S::photo:
        return {{QStringLiteral("image-x-generic")}, ":/vellumo/symbols/photo.svg"};
    case S::doc:
        return {{QStringLiteral("x-office-document"), QStringLiteral("text-x-generic")},
                ":/vellumo/symbols/doc.svg"};
    case S::film:
        return {{QStringLiteral("video-x-generic")}, ":/vellumo/symbols/film.svg"};
    case S::pin:
        return {{QStringLiteral("pin"), QStringLiteral("window-pin"), QStringLiteral("view-pin")},
                ":/vellumo/symbols/pin.svg"};
    case S::deleteLeft:
        return {{QStringLiteral("edit-clear"), QStringLiteral("edit-delete")},
                ":/vellumo/symbols/delete.svg"};
    }
    // Reached only for a value outside the enumerators above. Without a default case in the
    // switch, compilers that check enum switches can report a new role that has no source yet.
    return {{}, ":/vellumo/symbols/text.svg"};
}

} // namespace

QIcon PanelSymbols::icon(Symbol symbol) {
    const SymbolSource source = sourceOf(symbol);
    const QIcon theme = themeSymbol(source.themeNames);
    return theme.isNull() ? QIcon(QString::fromLatin1(source.fallback)) : theme;
}

// The colour enters the key with its alpha, so one hue at two opacities makes two entries.
QPixmap PanelSymbols::pixmap(Symbol symbol, int side, const QColor& color, qreal dpr) {
    // The theme is part of the key: another icon theme draws other symbols.
    const QString key = QStringLiteral("%1/%2/%3/%4/%5")
                            .arg(static_cast<int>(symbol))
                            .arg(side)
                            .arg(color.rgba(), 0, 16)
                            .arg(dpr)
                            .arg(QIcon::themeName());
    if (const auto it = m_cache.constFind(key); it != m_cache.cend())
        return *it;

    // Keep the icon's shape, drop its colours: the symbol reads like text in the given colour.
    QPixmap tinted = tintedSymbol(icon(symbol), static_cast<int>(std::ceil(side * dpr)), color);
    // The image was requested in device pixels, rounded up: side 15 at ratio 1.5 gives 22.5, so
    // 23. Without the ratio set here, Qt would draw it 23 logical pixels wide instead of about 15.
    tinted.setDevicePixelRatio(dpr);
    m_cache.insert(key, tinted);
    return tinted;
}
