/*
 * Lays out a symbol and a line of text side by side, leaving the symbol to a drawing function
 * handed over at construction. The size hint and the painting both start from symbolSide(), so
 * symbol and text scale with the font.
 */
#include "windows/OnboardingSymbolLabel.h"

#include "windows/OnboardingStyle.h"

#include <QPainter>

namespace {

constexpr int textPixels = 13;

} // namespace

OnboardingSymbolLabel::OnboardingSymbolLabel(Draw draw, const QString& text, const QColor& color,
                                             QWidget* parent)
    : QWidget(parent), m_draw(draw), m_text(text), m_color(color),
      m_font(OnboardingStyle::font(textPixels, QFont::Medium)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize OnboardingSymbolLabel::sizeHint() const {
    const QFontMetrics metrics(m_font);
    // Without text the spacing is dropped as well, so a lone symbol takes no more than its own
    // width.
    const int textWidth = m_text.isEmpty() ? 0 : spacing + metrics.horizontalAdvance(m_text);
    // The top margin is added to the height here and left out of contentsRect() when painting, so
    // it shifts the content without squeezing it.
    return {symbolSide() + textWidth, metrics.height() + contentsMargins().top()};
}

int OnboardingSymbolLabel::symbolSide() const {
    // The extra pixel is taken off again when painting, so the symbol's box is as high as the
    // font's ascent.
    return QFontMetrics(m_font).ascent() + 1;
}

void OnboardingSymbolLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int side = symbolSide();
    const QRect area = contentsRect();
    // Half a pixel in, and a pixel smaller: the symbol's strokes fall on whole pixels.
    m_draw(p, QRectF(0.5, area.top() + (area.height() - side) / 2.0, side - 1, side - 1), m_color);
    p.setFont(m_font);
    p.setPen(m_color);
    p.drawText(area.adjusted(side + spacing, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, m_text);
}
