/*
 * Paints a fixed list of key hints, each a rounded keycap followed by its action text. The
 * painting code measures every hint with the style's fonts, runs all but the last from the left
 * and sets the last against the right edge. No layout is kept between paints, so a resize needs no
 * extra work.
 */
#include "panel/PanelFooter.h"

#include "panel/PanelStyle.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int insetX = 14;
constexpr int insetY = 8;
constexpr int spacing = 12;
constexpr int hintSpacing = 5;
constexpr int capPadX = 6;
constexpr int capMinWidth = 24;
constexpr int capHeight = 20;

} // namespace

PanelFooter::PanelFooter(const PanelStyle& style, PanelSymbols& symbols, QWidget* parent)
    : QWidget(parent), m_style(style), m_symbols(symbols) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The order matters: the final entry is the one set at the right edge, and painting takes last(),
// so the list must not be empty. An entry with a symbol leaves its key text empty.
QList<PanelFooter::KeyHint> PanelFooter::hints() {
    return {
        {QStringLiteral("↑↓"), std::nullopt, tr("Navigate")},
        {QStringLiteral("←→"), std::nullopt, tr("Category")},
        {QStringLiteral("↩"), std::nullopt, tr("Paste")},
        {tr("Ctrl+P"), std::nullopt, tr("Pin")},
        {QString(), PanelSymbols::Symbol::deleteLeft, tr("Delete")},
        {tr("Esc"), std::nullopt, tr("Close")},
    };
}

QSize PanelFooter::sizeHint() const {
    // With a caption no taller than the keycap this is 8 + 20 + 8 = 36 pixels.
    return QSize(560, insetY + std::max(capHeight, QFontMetrics(m_style.caption).height()) + insetY);
}

void PanelFooter::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect inner = rect().adjusted(insetX, insetY, -insetX, -insetY);
    const QFontMetrics caption(m_style.caption);
    const QFontMetrics mono(m_style.monoCaption);
    const qreal dpr = devicePixelRatioF();
    const QList<KeyHint> all = hints();

    // Must agree with the geometry in paintHint below, since it places the next hint and the
    // right-aligned one. Key text 8 wide gives 8 + 12 = 20, raised to the minimum of 24; text 40
    // wide gives 52.
    auto widthOf = [&](const KeyHint& hint) {
        const int capContent = hint.symbol ? caption.ascent() : mono.horizontalAdvance(hint.keys);
        const int cap = std::max(capMinWidth, capContent + 2 * capPadX);
        return cap + hintSpacing + caption.horizontalAdvance(hint.action);
    };
    auto paintHint = [&](const KeyHint& hint, int x) {
        const int capContent = hint.symbol ? caption.ascent() : mono.horizontalAdvance(hint.keys);
        // The cap keeps its fixed height and is centred in the inner area, which may be taller
        // when the caption font is.
        const QRect cap(x, inner.y() + (inner.height() - capHeight) / 2,
                        std::max(capMinWidth, capContent + 2 * capPadX), capHeight);
        QPainterPath path;
        path.addRoundedRect(QRectF(cap), 5, 5);
        p.fillPath(path, m_style.quaternary);
        if (hint.symbol) {
            const int side = caption.ascent();
            p.drawPixmap(QPoint(cap.x() + (cap.width() - side) / 2, cap.y() + (cap.height() - side) / 2),
                         m_symbols.pixmap(*hint.symbol, side, m_style.secondary, dpr));
        } else {
            p.setFont(m_style.monoCaption);
            p.setPen(m_style.secondary);
            p.drawText(cap, Qt::AlignCenter, hint.keys);
        }
        p.setFont(m_style.caption);
        p.setPen(m_style.secondary);
        // QRect::right() is the last pixel of the cap, so + 1 steps past it before the gap. The
        // action spans the full inner height and is centred vertically, in line with the cap.
        const QRect action(cap.right() + 1 + hintSpacing, inner.y(), caption.horizontalAdvance(hint.action),
                           inner.height());
        p.drawText(action, Qt::AlignLeft | Qt::AlignVCenter, hint.action);
    };

    // Every hint but the last from the left; the last ("Esc Close") at the right edge.
    int x = inner.x();
    // Stops one short of the end, leaving the last hint for the right edge.
    for (qsizetype i = 0; i + 1 < all.size(); ++i) {
        paintHint(all[i], x);
        x += widthOf(all[i]) + spacing;
    }
    // inner.right() + 1 is the first pixel past the inner area: in a footer 560 wide that is 546,
    // so a hint 80 wide starts at 466 and ends at the inset.
    paintHint(all.last(), inner.right() + 1 - widthOf(all.last()));
}
