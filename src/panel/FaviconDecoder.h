#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

// The largest favicon body accepted, in bytes. Real icons are a few kilobytes; anything near this is
// not an icon, and the download stops as soon as it is passed.
inline constexpr qsizetype maximumFaviconBytes = 511'999;

// Icons are drawn at most 18 logical pixels wide, 36 device pixels on a 2x screen: what the cache keeps
// is decoded at this size (or scaled down to it) once, so that rows never scale a large icon while
// painting.
inline constexpr int faviconCachedSide = 36;

// The most pixels an icon may declare before it is decoded: 2048 x 2048 (16 MB decoded, once per host).
// Favicons are 16 to 256 pixels wide; a small file claiming more is refused unread.
inline constexpr qint64 maximumFaviconPixels = 2048 * 2048;

// Decodes a downloaded favicon (ICO, PNG, GIF, JPEG, BMP or WebP, recognised by its bytes) at a size
// that fits faviconCachedSide, keeping its aspect. Of an ICO holding several sizes, the smallest that
// covers that side is used. Nothing when the bytes are too many, are not one of these formats, declare
// too many pixels or do not decode to a valid image.
//
// PNG files and ICO entries are checked here before any decoder sees them (see FaviconDecoder.cpp):
// their sizes are bounded by what the file holds, not by what it claims. Takes tens of milliseconds
// for a large icon: call it off the main thread.
std::optional<QImage> decodeFavicon(const QByteArray& bytes);
