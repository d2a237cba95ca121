#pragma once

#include <QtGlobal>

// The largest image Vellumo takes in or draws: 40 megapixels, more than an 8K screenshot (33) or three
// 4K screens side by side (25), and at most 160 MB decoded. Capture refuses a clipboard image whose
// header claims more before any pixel is decoded, so a small file claiming huge dimensions cannot take
// the memory; the panel makes no thumbnail of one.
inline constexpr qint64 maximumImagePixels = 40'000'000;
