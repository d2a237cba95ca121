#include "app/StatusIcon.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace {

constexpr qreal iconSize = 22;
constexpr qreal outlineWidth = 1.25;
constexpr int oneDigitSize = 10;
constexpr int twoDigitSize = 8;
constexpr int largestShownCount = 99;

// The outline was designed with the origin at the lower left; Qt's grows downwards.
QPointF fromDesign(qreal x, qreal y) {
    return QPointF(x, iconSize - y);
}

bool hasEvenDigits(const QFont& font) {
    const QFontMetricsF metrics(font);
    const qreal zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (!qFuzzyCompare(metrics.horizontalAdvance(QLatin1Char(digit)), zero))
            return false;
    }
    return true;
}

// The desktop's own font when its digits all have one width (most do), else its fixed-pitch font: a
// count that changes must not make the number jump sideways. Semibold keeps thin strokes legible at
// tray size.
QFont countFont(int pixelSize) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::DemiBold);
    if (hasEvenDigits(font))
        return font;
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPixelSize(pixelSize);
    fixed.setWeight(QFont::DemiBold);
    return fixed;
}

QImage blankImage(qreal size, qreal scale) {
    const int pixels = qRound(size * scale);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    return image;
}

QImage renderBadge(qreal scale) {
    constexpr qreal badgeSize = 10;
    QImage image = blankImage(badgeSize, scale);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x00, 0x7a, 0xff));
    painter.drawEllipse(QRectF(0, 0, badgeSize, badgeSize).adjusted(1, 1, -1, -1));
    return image;
}

} // namespace

QPainterPath statusIconOutline() {
    // A square from 2.29 to 19.71 on both axes with continuous corners: each of the eight cubic curves
    // runs between the middle of a side and the point where a corner crosses its diagonal.
    constexpr qreal lo = 2.2916667, hi = 19.7083333, mid = 11;
    constexpr qreal a = 3.5658333, b = 18.4341667; // where a corner's two curves meet
    constexpr qreal c1 = 4.84, c2 = 6.8933333, c3 = 15.1066667, c4 = 17.16;
    QPainterPath path;
    path.moveTo(fromDesign(lo, mid));
    path.cubicTo(fromDesign(lo, c2), fromDesign(lo, c1), fromDesign(a, a));
    path.cubicTo(fromDesign(c1, lo), fromDesign(c2, lo), fromDesign(mid, lo));
    path.cubicTo(fromDesign(c3, lo), fromDesign(c4, lo), fromDesign(b, a));
    path.cubicTo(fromDesign(hi, c1), fromDesign(hi, c2), fromDesign(hi, mid));
    path.cubicTo(fromDesign(hi, c3), fromDesign(hi, c4), fromDesign(b, b));
    path.cubicTo(fromDesign(c4, hi), fromDesign(c3, hi), fromDesign(mid, hi));
    path.cubicTo(fromDesign(c2, hi), fromDesign(c1, hi), fromDesign(a, b));
    path.cubicTo(fromDesign(lo, c4), fromDesign(lo, c3), fromDesign(lo, mid));
    path.closeSubpath();
    return path;
}

QImage renderStatusIcon(int clipCount, const QColor& color, qreal scale) {
    QImage image = blankImage(iconSize, scale);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);

    painter.setPen(QPen(color, outlineWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(statusIconOutline());

    if (clipCount <= 0)
        return image;
    const QString text = QString::number(std::min(clipCount, largestShownCount));
    const QFont font = countFont(text.size() == 1 ? oneDigitSize : twoDigitSize);
    painter.setFont(font);
    // Centre the advance width, not the ink, so that a narrow "1" keeps its place among the other
    // digits; and centre the digits' height: they stand on the baseline and reach the cap height.
    // Centring the whole line box instead (ascent + descent) sets them a pixel high at 1x in the usual
    // Linux interface fonts, whose descent is deep.
    const QFontMetricsF metrics(font);
    const qreal width = metrics.horizontalAdvance(text);
    // Whole device pixels keep the small digits sharp.
    const auto snap = [scale](qreal v) { return std::round(v * scale) / scale; };
    painter.drawText(QPointF(snap(iconSize / 2 - width / 2), snap(iconSize / 2 + metrics.capHeight() / 2)),
                     text);
    return image;
}

QIcon makeStatusIcon(int clipCount, const QColor& color) {
    QIcon icon;
    for (const qreal scale : {1.0, 2.0})
        icon.addPixmap(QPixmap::fromImage(renderStatusIcon(clipCount, color, scale)));
    return icon;
}

const QIcon& updateBadge() {
    static const QIcon badge = [] {
        QIcon icon;
        for (const qreal scale : {1.0, 2.0})
            icon.addPixmap(QPixmap::fromImage(renderBadge(scale)));
        return icon;
    }();
    return badge;
}
