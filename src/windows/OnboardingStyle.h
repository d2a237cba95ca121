#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QPainter;
class QRectF;
class QWidget;

// The welcome window's look: always light, whatever the desktop's theme, with text levels taken from the
// window text at falling opacities. Font sizes are logical pixels, like the rest of Vellumo's own drawing.
struct OnboardingStyle {
    explicit OnboardingStyle(const QPalette& palette);

    QColor primary;    // titles, the current step dot
    QColor secondary;  // body text, "Back", idle chip symbols
    QColor tertiary;   // notes, placeholders
    QColor quaternary; // chip backgrounds, idle step dots, the field's border

    // The light palette the window sets on itself.
    static QPalette lightPalette();

    static QFont font(int pixels, QFont::Weight weight = QFont::Normal);
    static QFont monospaceFont(int pixels);

    static QColor withOpacity(QColor color, qreal opacity);

    // The primary button's fill, top to bottom; the application icon uses the same blue.
    static QColor buttonGradientTop() { return QColor::fromRgbF(0.31f, 0.62f, 0.99f); }
    static QColor buttonGradientBottom() { return QColor::fromRgbF(0.18f, 0.49f, 0.96f); }
    // The confirmation green of "Direct pasting is enabled" and of a copied sample.
    static QColor confirmationGreen() { return QColor(0x28, 0xa7, 0x45); }

    // Whether `widget` should show its focus: it has the focus and the user has been moving it with the
    // keyboard, so a mouse user is not shown a ring around the button the window focused by itself.
    static bool showsFocus(const QWidget* widget);

    // Small symbols, drawn as paths so they look the same on every icon theme. `box` is the square
    // they fill.
    static void drawCheckmark(QPainter& painter, const QRectF& box, const QColor& color);
    static void drawFilledCheckCircle(QPainter& painter, const QRectF& box, const QColor& color);
    static void drawCopySymbol(QPainter& painter, const QRectF& box, const QColor& color);
    static void drawInfoCircle(QPainter& painter, const QRectF& box, const QColor& color);
};
