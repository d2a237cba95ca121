/*
 * Sizes and paints two kinds of chip, each a rounded fill with its content laid over it. Both
 * classes measure their pieces in sizeHint() and place the same pieces again in paintEvent(), with
 * the same font and constants, so a piece added to one method must be added to the other. The
 * fixed size policy makes layouts keep to that hint. Colours are worked out from the palette at
 * each paint, so none are stored.
 */
#include "windows/OnboardingChips.h"

#include "windows/OnboardingStyle.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

constexpr int chipTextPixels = 13;
constexpr int sampleTextPixels = 12;

} // namespace

OnboardingShortcutChip::OnboardingShortcutChip(QStringList keys, QWidget* parent)
    : QWidget(parent), m_keys(std::move(keys)), m_font(OnboardingStyle::font(chipTextPixels, QFont::Medium)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize OnboardingShortcutChip::sizeHint() const {
    const QFontMetricsF metrics(m_font);
    qreal width = 2 * horizontalInset;
    for (int i = 0; i < m_keys.size(); ++i) {
        width += metrics.horizontalAdvance(m_keys[i]);
        // A plus stands before each key but the first: three keys take two pluses, each with 3.5
        // pixels on either side. An empty list leaves just the two insets, 18 pixels.
        if (i > 0)
            width += 2 * gap + metrics.horizontalAdvance(plus());
    }
    // Rounded up, because cutting off the fraction could leave the last key too little room.
    return {static_cast<int>(std::ceil(width)),
            static_cast<int>(std::ceil(metrics.height())) + 2 * verticalInset};
}

void OnboardingShortcutChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const OnboardingStyle style(palette());
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    p.fillPath(shape, OnboardingStyle::withOpacity(style.quaternary, fillOpacity));

    p.setFont(m_font);
    const QFontMetricsF metrics(m_font);
    qreal x = horizontalInset;
    // Text drawn at a point hangs from its baseline, so the line's height is centred first and the
    // ascent added to get from its top to the baseline.
    const qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    for (int i = 0; i < m_keys.size(); ++i) {
        if (i > 0) {
            x += gap;
            p.setPen(style.secondary);
            p.drawText(QPointF(x, baseline), plus());
            x += metrics.horizontalAdvance(plus()) + gap;
        }
        p.setPen(style.primary);
        p.drawText(QPointF(x, baseline), m_keys[i]);
        x += metrics.horizontalAdvance(m_keys[i]);
    }
}

OnboardingSampleChip::OnboardingSampleChip(const QString& sample, QWidget* parent)
    : QAbstractButton(parent), m_font(OnboardingStyle::monospaceFont(sampleTextPixels)) {
    setText(sample);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The copied state lives in a dynamic property, not in a field: setCopied() and paintEvent()
    // look it up by this same name.
    setProperty("copied", false);
}

void OnboardingSampleChip::setCopied(bool copied) {
    if (property("copied").toBool() == copied)
        return;
    // Changing a dynamic property does not repaint a widget by itself, hence the update() after
    // it.
    setProperty("copied", copied);
    update();
}

QSize OnboardingSampleChip::sizeHint() const {
    const QFontMetrics metrics(m_font);
    return {horizontalInset * 2 + metrics.horizontalAdvance(text()) + spacing + symbolSide,
            qMax(metrics.height(), symbolSide) + 2 * verticalInset};
}

void OnboardingSampleChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isDown())
        p.setOpacity(pressedOpacity);
    const OnboardingStyle style(palette());
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    p.fillPath(shape, OnboardingStyle::withOpacity(style.quaternary, OnboardingStyle::showsFocus(this)
                                                                         ? focusedFillOpacity
                                                                         : fillOpacity));

    p.setFont(m_font);
    p.setPen(style.primary);
    const int textWidth = QFontMetrics(m_font).horizontalAdvance(text());
    p.drawText(QRect(horizontalInset, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    // The symbol follows the text by the fixed spacing. At the hinted width this leaves the same
    // 10-pixel inset to its right as the text has to its left.
    const QRectF symbol(horizontalInset + textWidth + spacing, (height() - symbolSide) / 2.0, symbolSide,
                        symbolSide);
    if (property("copied").toBool())
        OnboardingStyle::drawCheckmark(p, symbol, OnboardingStyle::confirmationGreen());
    else
        OnboardingStyle::drawCopySymbol(p, symbol, style.secondary);
}
