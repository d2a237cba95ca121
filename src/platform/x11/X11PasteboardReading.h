#pragma once

#include "platform/PasteboardReading.h"

#include <QByteArray>

#include <chrono>
#include <memory>

// A read session on the X11 CLIPBOARD selection with an X connection and a hidden window of its own,
// both opened on the first read, on the thread that reads. See X11PasteboardReading.cpp.
std::unique_ptr<PasteboardReading> makeX11PasteboardReading(QByteArray displayName,
                                                            std::chrono::steady_clock::time_point deadline);
