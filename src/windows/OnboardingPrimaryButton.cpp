/*
 * Paints the main button in layers: the gradient fill, the focus ring if it is due, then the text.
 * The state is turned into a single opacity before the first layer, so all of them fade together.
 */
#include "windows/OnboardingPrimaryButton.h"

#include "windows/OnboardingStyle.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int horizontalInset = 24;
constexpr int verticalInset = 10;
constexpr qreal cornerRadius = 12;

} // namespace

OnboardingPrimaryButton::OnboardingPrimaryButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent) {
    setFont(OnboardingStyle::font(14, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
}

QSize OnboardingPrimaryButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2 * horizontalInset, metrics.height() + 2 * verticalInset};
}

// Disabled is tested first, so it wins over pressed whatever isDown() says.
qreal OnboardingPrimaryButton::drawnOpacity() const {
    if (!isEnabled())
        return 0.4;
    return isDown() ? 0.8 : 1.0;
}

void OnboardingPrimaryButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(drawnOpacity());

    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The gradient runs along the left edge of the box, top to bottom, so its colours change only
    // with height.
    QLinearGradient fill(box.topLeft(), box.bottomLeft());
    fill.setColorAt(0, OnboardingStyle::buttonGradientTop());
    fill.setColorAt(1, OnboardingStyle::buttonGradientBottom());
    QPainterPath shape;
    shape.addRoundedRect(box, cornerRadius, cornerRadius);
    p.fillPath(shape, fill);

    // Keyboard focus gets a light inner ring, so that Tab users see where they are.
    if (OnboardingStyle::showsFocus(this)) {
        p.setPen(QPen(QColor(255, 255, 255, 150), 1.5));
        // The radius shrinks by as much as the ring moves in, 12 to 9.5, so its corners stay
        // concentric with the button's.
        p.drawRoundedRect(box.adjusted(2.5, 2.5, -2.5, -2.5), cornerRadius - 2.5, cornerRadius - 2.5);
    }

    p.setFont(font());
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}
