#pragma once

#include "platform/PasteboardReading.h"

#include <QByteArray>

#include <chrono>
#include <memory>

// The X connection of read sessions, kept between them so that a read need not open one, and a thread
// that watches it for new owners of CLIPBOARD and asks each for its TARGETS at once (never our own
// windows: those whose resource IDs have `ownResourceBase` under `ownResourceMask`, the ones Qt's
// connection makes). Shared by the pasteboard and its sessions; safe to use from any thread.
class X11ReadingChannels;
std::shared_ptr<X11ReadingChannels> makeX11ReadingChannels(QByteArray displayName, quint32 ownResourceBase,
                                                           quint32 ownResourceMask);

// A read session on the X11 CLIPBOARD selection with an X connection and a hidden window of its own,
// taken from `channels` (or opened) on the first read, on the thread that reads, and given back when
// the session ends cleanly. See X11PasteboardReading.cpp.
std::unique_ptr<PasteboardReading> makeX11PasteboardReading(QByteArray displayName,
                                                            std::chrono::steady_clock::time_point deadline,
                                                            std::shared_ptr<X11ReadingChannels> channels);
