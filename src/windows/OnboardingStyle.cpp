/*
 * Supplies the colours, fonts and small symbols that the onboarding widgets paint with. The window
 * sets lightPalette() on itself; a widget then builds an OnboardingStyle from its own palette
 * while painting and gets its text levels from there. The drawing functions scale their shapes
 * from the box they are given and restore the painter afterwards, so a caller's pen, brush and
 * clip survive the call.
 */
#include "windows/OnboardingStyle.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace {

// Near-black like the desktop's own dark text, rather than pure black, which looks harsh on white.
const QColor textColor(0x1d, 0x1d, 0x1f);

// Three points as shares of the box: the left end, the low corner and the raised right end. The
// line is open, so callers must clear the brush or its inside would be filled.
QPainterPath checkmarkPath(const QRectF& box) {
    QPainterPath path;
    path.moveTo(box.left() + 0.18 * box.width(), box.top() + 0.52 * box.height());
    path.lineTo(box.left() + 0.41 * box.width(), box.top() + 0.74 * box.height());
    path.lineTo(box.left() + 0.83 * box.width(), box.top() + 0.28 * box.height());
    return path;
}

} // namespace

OnboardingStyle::OnboardingStyle(const QPalette& palette) {
    // The levels are the window text at the opacities the desktop conventionally uses for secondary,
    // tertiary and quaternary labels, so they stay in step with the palette the window carries.
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    QColor base = text;
    // The fainter levels start from the opaque colour, because withOpacity() multiplies: a text
    // colour that is itself translucent would otherwise thin them twice. The primary level keeps
    // the alpha it came with.
    base.setAlpha(255);
    primary = text;
    secondary = withOpacity(base, 0.5);
    tertiary = withOpacity(base, 0.26);
    quaternary = withOpacity(base, 0.1);
}

QPalette OnboardingStyle::lightPalette() {
    QPalette palette(QColor(0xf0, 0xf0, 0xf0), Qt::white); // button, window: derives the light shades
    const QColor highlight = buttonGradientBottom();
    // Active and inactive get the same colours, so the window does not change its look when it
    // loses the focus. The disabled group is set apart below, with fainter text.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, textColor);
        palette.setColor(group, QPalette::Text, textColor);
        palette.setColor(group, QPalette::ButtonText, textColor);
        palette.setColor(group, QPalette::Base, Qt::white);
        palette.setColor(group, QPalette::AlternateBase, QColor(0xf5, 0xf5, 0xf7));
        palette.setColor(group, QPalette::Highlight, highlight);
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::PlaceholderText, withOpacity(textColor, 0.4));
        palette.setColor(group, QPalette::Link, highlight);
        palette.setColor(group, QPalette::ToolTipBase, QColor(0xff, 0xff, 0xe1));
        palette.setColor(group, QPalette::ToolTipText, textColor);
    }
    const QColor disabledText = withOpacity(textColor, 0.35);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Base, Qt::white);
    return palette;
}

bool OnboardingStyle::showsFocus(const QWidget* widget) {
    // Qt sets this attribute on the top-level window, not on the widget that receives the focus,
    // so it has to be asked of window().
    return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

QFont OnboardingStyle::font(int pixels, QFont::Weight weight) {
    // Starts from the application's font, so the family stays the user's and only size and weight
    // are replaced.
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QFont OnboardingStyle::monospaceFont(int pixels) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixels);
    return font;
}

QColor OnboardingStyle::withOpacity(QColor color, qreal opacity) {
    // Scales the alpha the colour already has instead of replacing it: 0.5 applied to a
    // half-transparent colour gives 0.25. An opacity of 0 keeps the colour's red, green and blue,
    // which a gradient fading out relies on.
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

void OnboardingStyle::drawCheckmark(QPainter& painter, const QRectF& box, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke grows with the box but never gets thinner than 1.5 pixels: a box of 11 gives
    // 1.76, while one of 8 would give 1.28 and takes the minimum.
    painter.setPen(QPen(color, qMax(1.5, box.width() * 0.16), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(checkmarkPath(box));
    painter.restore();
}

void OnboardingStyle::drawFilledCheckCircle(QPainter& painter, const QRectF& box, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(box);
    // The check gets the middle 60 percent of the circle, a fifth being taken off on each side.
    // Its stroke is still measured from the outer box.
    const QRectF inner =
        box.adjusted(box.width() * 0.2, box.height() * 0.2, -box.width() * 0.2, -box.height() * 0.2);
    painter.setPen(
        QPen(Qt::white, qMax(1.4, box.width() * 0.12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(checkmarkPath(inner));
    painter.restore();
}

void OnboardingStyle::drawCopySymbol(QPainter& painter, const QRectF& box, const QColor& color) {
    // Two overlapping sheets: the back one outlined, the front one outlined over a cleared gap.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = qMax(1.1, box.width() * 0.11);
    const qreal side = box.width() * 0.62;
    const qreal radius = box.width() * 0.14;
    // The back sheet sits at the top right and the front one at the bottom left. Both are moved in
    // by half a stroke, as a line is drawn centred on its edge: in a box of 11 the stroke is 1.21,
    // and the back sheet's line ends just at the box's right side.
    const QRectF back(box.left() + box.width() - side - stroke / 2, box.top() + stroke / 2, side, side);
    const QRectF front(box.left() + stroke / 2, box.top() + box.height() - side - stroke / 2, side, side);
    QPainterPath outsideFront;
    // The clip area is the box, grown by a stroke so that it does not shave the back sheet's outer
    // lines, less the front sheet grown by a stroke. The front outline fills half of that margin,
    // which leaves half a stroke clear between the sheets.
    outsideFront.addRect(box.adjusted(-stroke, -stroke, stroke, stroke));
    QPainterPath frontGap;
    frontGap.addRoundedRect(front.adjusted(-stroke, -stroke, stroke, stroke), radius + stroke,
                            radius + stroke);
    painter.setPen(QPen(color, stroke));
    painter.setBrush(Qt::NoBrush);
    painter.save();
    // Intersecting keeps a clip the caller may have set. The inner save and restore confine this
    // one to the back sheet: the front outline lies wholly inside the cut-out and would vanish
    // under it.
    painter.setClipPath(outsideFront.subtracted(frontGap), Qt::IntersectClip);
    painter.drawRoundedRect(back, radius, radius);
    painter.restore();
    painter.drawRoundedRect(front, radius, radius);
    painter.restore();
}

void OnboardingStyle::drawInfoCircle(QPainter& painter, const QRectF& box, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(box);
    // Heights are taken from the width too, so the letter keeps its proportions only in a square
    // box. The dot spans 0.205 to 0.355 of it and the stem 0.42 to 0.78, which keeps the two
    // apart.
    const qreal w = box.width();
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(box.center().x(), box.top() + 0.28 * w), 0.075 * w, 0.075 * w);
    painter.drawRoundedRect(QRectF(box.center().x() - 0.065 * w, box.top() + 0.42 * w, 0.13 * w, 0.36 * w),
                            0.06 * w, 0.06 * w);
    painter.restore();
}
