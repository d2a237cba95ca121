/*
 * Chooses the screen for a window and works out where its top left corner goes.
 */
#include "platform/ScreenPlacement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>

QScreen* screenUnderPointer() {
    if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos()))
        return screen;
    return QGuiApplication::primaryScreen();
}

QPoint centredWithin(const QRect& area, const QSize& frameSize) {
    const auto fit = [](int start, int length, int size) {
        // With start 0 and length 100, size 40 gives 30; size 120 gives -20, which max raises to
        // 0.
        return std::max(start, std::min(start + (length - size) / 2, start + length - size));
    };
    return {fit(area.x(), area.width(), frameSize.width()), fit(area.y(), area.height(), frameSize.height())};
}
