/*
 * Draws a row of dots whose darkness depends on a fractional position. setStep() moves that
 * position, either at once or through the animation, whose value changes store it and ask for a
 * repaint; painting only reads it.
 */
#include "windows/OnboardingStepDots.h"

#include "windows/OnboardingStyle.h"

#include <QEasingCurve>
#include <QPainter>

#include <cmath>

namespace {

// Blends the alpha as well as the colour, which matters here because the two dot colours differ
// mainly in opacity.
QColor mixed(const QColor& from, const QColor& to, qreal t) {
    const auto lerp = [t](float a, float b) { return a + (b - a) * static_cast<float>(t); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                            lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}

} // namespace

OnboardingStepDots::OnboardingStepDots(int count, QWidget* parent) : QWidget(parent), m_count(count) {
    // There is one gap fewer than there are dots: four dots take 4 * 7 + 3 * 8 = 52 pixels.
    setFixedSize(count * diameter + (count - 1) * spacing, diameter);
    m_animation.setDuration(slideMs);
    m_animation.setEasingCurve(QEasingCurve::InOutQuad);
    QObject::connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_position = value.toReal();
        update();
    });
}

void OnboardingStepDots::setStep(int step) {
    // Stopped before anything else, or a slide still running would overwrite the position set by a
    // jump.
    m_animation.stop();
    if (!isVisible()) {
        m_position = step;
        update();
        return;
    }
    // Starts from where the dark dot is now, not from the last step, so a change in mid-slide
    // carries on without a leap.
    m_animation.setStartValue(m_position);
    // Cast so that both ends hold the same type, as the animation needs to interpolate between
    // them.
    m_animation.setEndValue(static_cast<qreal>(step));
    m_animation.start();
}

void OnboardingStepDots::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const OnboardingStyle style(palette());
    for (int i = 0; i < m_count; ++i) {
        // Each dot is as dark as the moving position is near it, so mid-animation two dots share it.
        const qreal nearness = qMax(0.0, 1.0 - std::abs(m_position - i));
        // At position 1.25, dot 1 is three quarters of the way to dark, dot 2 one quarter, and the
        // others stay idle.
        p.setBrush(mixed(style.quaternary, style.primary, nearness));
        p.drawEllipse(QRectF(i * (diameter + spacing), 0, diameter, diameter));
    }
}
