/*
 * Paints a button as bare text, with an outline only while keyboard focus is to be shown. The size
 * hint is built from the text and the inset alone, and painting bypasses the desktop style, so no
 * frame or style margin comes into either.
 */
#include "windows/OnboardingPlainButton.h"

#include "windows/OnboardingStyle.h"

#include <QPainter>

namespace {

constexpr int textPixels = 13;

} // namespace

OnboardingPlainButton::OnboardingPlainButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent) {
    setFont(OnboardingStyle::font(textPixels));
    setCursor(Qt::PointingHandCursor);
}

QSize OnboardingPlainButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2 * inset, metrics.height() + 2 * inset};
}

void OnboardingPlainButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const OnboardingStyle style(palette());
    if (OnboardingStyle::showsFocus(this)) {
        p.setPen(QPen(style.tertiary, 1));
        // A one-pixel line on whole pixels: the rectangle half a pixel in.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), focusCornerRadius,
                          focusCornerRadius);
    }
    p.setFont(font());
    // The pen is set again here in both cases, since the focus outline above may have left its own
    // in place.
    p.setPen(isDown() ? style.tertiary : style.secondary);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}
