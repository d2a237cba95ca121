#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QScreen;

// Where our windows appear: on the screen the user is looking at, the one under the pointer (else the
// primary screen; null only while there is no screen at all). Main thread.
QScreen* screenUnderPointer();

// The top left corner of a window whose frame is `frameSize`, centred in `area` and moved in so that
// all of it shows. A frame larger than the area keeps its top left corner (title bar, close button) in it.
QPoint centredWithin(const QRect& area, const QSize& frameSize);
