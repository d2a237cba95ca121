/*
 * Paints a compact button: a faint fill, an outline while keyboard focus is to be shown, then the
 * text, all under the one opacity taken from drawnOpacity(). The colours come from the palette at
 * each paint, so the button follows the one it inherits.
 */
#include "windows/OnboardingSecondaryButton.h"

#include "windows/OnboardingStyle.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int horizontalInset = 12;
constexpr int verticalInset = 6;
constexpr qreal cornerRadius = 8;

} // namespace

OnboardingSecondaryButton::OnboardingSecondaryButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent) {
    setFont(OnboardingStyle::font(12, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
}

QSize OnboardingSecondaryButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2 * horizontalInset, metrics.height() + 2 * verticalInset};
}

void OnboardingSecondaryButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(drawnOpacity());

    const OnboardingStyle style(palette());
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    // The opacities multiply: the quaternary level is a tenth of the text colour, so the fill
    // comes out at 0.1 * 0.7 = 0.07.
    p.fillPath(shape, OnboardingStyle::withOpacity(style.quaternary, 0.7));
    if (OnboardingStyle::showsFocus(this)) {
        p.setPen(QPen(style.tertiary, 1));
        // Half a pixel in, so that the one-pixel line falls on whole pixels and is not cut at the
        // widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    }

    p.setFont(font());
    p.setPen(style.primary);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}
