#pragma once

#include <QByteArray>
#include <QSize>

#include <optional>

// A bitmap taken from the clipboard, as the clip keeps it: PNG bytes and the pixel size.
struct ClipboardImage {
    QByteArray png;
    QSize size;
};

// 100 megapixels: larger than any screen in use (an 8K screenshot is 33), and at most 400 MB decoded.
constexpr qint64 defaultMaximumPixels() {
    return 100'000'000;
}

// Decodes PNG or TIFF data from the clipboard and gives PNG bytes. PNG that decodes cleanly is kept as
// it is (the pixels are the same, and encoding again would cost more than the copy itself); anything
// else is encoded as PNG. Images whose header declares more pixels than `maximumPixels` are refused
// before any pixel is decoded, so a small file claiming huge dimensions cannot take the memory.
std::optional<ClipboardImage> convertClipboardImage(const QByteArray& data, qint64 maximumPngBytes,
                                                    qint64 maximumPixels = defaultMaximumPixels());
