/*
 * Shows the application icon at a fixed size with its corners cut round and a soft shadow below.
 * The constructor sets the size and attaches the shadow as a graphics effect, so painting only has
 * to clip and draw. The effect works from what the widget has painted, so the shadow follows the
 * rounded shape, not the square.
 */
#include "windows/OnboardingAppIcon.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>

namespace {

// A shadow that reads as a lift of a few pixels, not as an outline: faint, wide and below.
constexpr qreal shadowOpacity = 0.16;
constexpr qreal shadowBlurRadius = 24;
constexpr qreal shadowDrop = 6;

} // namespace

OnboardingAppIcon::OnboardingAppIcon(QWidget* parent)
    : QWidget(parent), m_icon(QStringLiteral(":/vellumo/vellumo.svg")) {
    setFixedSize(side, side);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, static_cast<int>(shadowOpacity * 255)));
    shadow->setBlurRadius(shadowBlurRadius);
    shadow->setOffset(0, shadowDrop);
    setGraphicsEffect(shadow);
}

void OnboardingAppIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    p.setClipPath(clip);
    // The pixmap is asked for at the screen's scale: at a ratio of 2 the 112-pixel side is
    // rendered 224 pixels wide and stays sharp.
    const qreal dpr = devicePixelRatioF();
    QPixmap pixmap = m_icon.pixmap(QSize(side, side), dpr);
    p.drawPixmap(rect(), pixmap);
}
