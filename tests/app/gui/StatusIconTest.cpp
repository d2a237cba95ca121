#include "app/StatusIcon.h"

#include <QDir>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

constexpr int opaque = 128;

int alphaAt(const QImage& image, int x, int y) {
    return qAlpha(image.pixel(x, y));
}

// The count's ink: the box around every pixel that the icon for clipCount adds to the outline drawn
// for an empty stack; empty when there is none.
QRect countInk(int clipCount, const QColor& color, qreal scale) {
    const QImage image = renderStatusIcon(clipCount, color, scale);
    const QImage outline = renderStatusIcon(0, color, scale);
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != outline.pixel(x, y))
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

// The middle of a pixel box, in pixels (QRect::center rounds down).
QPointF middle(const QRect& box) {
    return QRectF(box).center();
}

TEST(StatusIconTest, EmptyStackShowsTheRoundedOutlineAlone) {
    const QImage image = renderStatusIcon(0, Qt::black, 1);
    ASSERT_EQ(image.size(), QSize(22, 22));
    // The stroke runs through the middle of each side, 2.3 pixels in from the edge.
    for (const QPoint p : {QPoint(2, 11), QPoint(19, 11), QPoint(11, 2), QPoint(11, 19)})
        EXPECT_GE(alphaAt(image, p.x(), p.y()), opaque) << p.x() << "," << p.y();
    // The corners are rounded off: no ink where a sharp square's corner would be.
    for (const QPoint p : {QPoint(2, 2), QPoint(19, 2), QPoint(2, 19), QPoint(19, 19)})
        EXPECT_LT(alphaAt(image, p.x(), p.y()), 64) << p.x() << "," << p.y();
    // Nothing inside, clear of the stroke and its corners.
    for (int y = 5; y < 17; ++y)
        for (int x = 5; x < 17; ++x)
            ASSERT_EQ(alphaAt(image, x, y), 0) << x << "," << y;
}

TEST(StatusIconTest, CountIsCentredInItsSizeAndCappedAt99) {
    const QColor text(200, 30, 40);
    const QRect seven = countInk(7, text, 1);
    const QRect fortyTwo = countInk(42, text, 1);
    ASSERT_FALSE(seven.isEmpty());
    ASSERT_FALSE(fortyTwo.isEmpty());

    // Centred on the icon's middle (11, 11), within a pixel of hinting and side bearings.
    for (const QRect& ink : {seven, fortyTwo}) {
        EXPECT_NEAR(middle(ink).x(), 11, 1.0) << ink.x() << " width " << ink.width();
        EXPECT_NEAR(middle(ink).y(), 11, 1.0) << ink.y() << " height " << ink.height();
    }
    // Two digits are wider than one but in smaller type: 8 against 10 pixels.
    EXPECT_GT(fortyTwo.width(), seven.width());
    EXPECT_LT(fortyTwo.height(), seven.height());

    // In the colour asked for.
    const QImage image = renderStatusIcon(7, text, 1);
    QColor strongest(Qt::transparent);
    for (int y = seven.top(); y <= seven.bottom(); ++y)
        for (int x = seven.left(); x <= seven.right(); ++x)
            if (image.pixelColor(x, y).alpha() > strongest.alpha())
                strongest = image.pixelColor(x, y);
    EXPECT_EQ(strongest.rgb(), text.rgb());

    EXPECT_EQ(renderStatusIcon(150, text, 1), renderStatusIcon(99, text, 1));
    EXPECT_NE(renderStatusIcon(98, text, 1), renderStatusIcon(99, text, 1));
}

TEST(StatusIconTest, IconCarriesOneAndTwoTimesPixmaps) {
    const QImage doubled = renderStatusIcon(7, Qt::black, 2);
    ASSERT_EQ(doubled.size(), QSize(44, 44));
    EXPECT_EQ(doubled.devicePixelRatio(), 2);
    // Drawn at twice the size, not scaled up: the stroke is 2.5 pixels wide and the digit twice as tall.
    EXPECT_GE(alphaAt(doubled, 4, 22), opaque);
    EXPECT_GE(alphaAt(doubled, 5, 22), opaque);
    const QRect ink = countInk(7, Qt::black, 2);
    EXPECT_NEAR(ink.height(), 2 * countInk(7, Qt::black, 1).height(), 2);
    EXPECT_NEAR(middle(ink).x(), 22, 2.0);
    EXPECT_NEAR(middle(ink).y(), 22, 2.0);

    const QIcon icon = makeStatusIcon(7, Qt::black);
    EXPECT_EQ(icon.pixmap(QSize(22, 22), 1.0).size(), QSize(22, 22));
    EXPECT_EQ(icon.pixmap(QSize(22, 22), 2.0).size(), QSize(44, 44));

    // For people to look at: the tray icon for 7 clips at 2×.
    const QString path =
        QDir(QStringLiteral(VELLUMO_TEST_OUTPUT_DIR)).filePath(QStringLiteral("status-icon-7@2x.png"));
    EXPECT_TRUE(doubled.save(path)) << path.toStdString();
}

TEST(StatusIconTest, UpdateBadgeIsOneBlueDotInsetByAPixel) {
    const QIcon& badge = updateBadge();
    EXPECT_EQ(&badge, &updateBadge());
    const QImage image = badge.pixmap(QSize(10, 10), 1.0).toImage();
    ASSERT_EQ(image.size(), QSize(10, 10));
    const QColor centre = image.pixelColor(5, 5);
    EXPECT_EQ(centre.alpha(), 255);
    EXPECT_GT(centre.blue(), 200);
    EXPECT_LT(centre.red(), 50);
    QRect ink;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            if (alphaAt(image, x, y) > 0)
                ink |= QRect(x, y, 1, 1);
    EXPECT_EQ(ink, QRect(1, 1, 8, 8));
}

} // namespace
