#pragma once

#include "model/ImageLimits.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSize>

#include <chrono>
#include <optional>

// A bitmap taken from the clipboard, as the clip keeps it: PNG bytes and the pixel size.
struct ClipboardImage {
    QByteArray png;
    QSize size;
};

// The decoders a clipboard type may use: "png" for image/png, "tiff" for image/tiff, none for any
// other type. The type that was read decides, never the bytes: a decoder picked by sniffing would
// open every format Qt has a plugin for to whatever a program puts on the clipboard.
QByteArrayView imageFormatForType(const QString& type);

// Decodes `data` as `format` ("png" or "tiff") and gives PNG bytes. PNG that decodes cleanly is kept
// as it is (the pixels are the same, and encoding again would cost more than the copy itself);
// anything else is encoded as PNG. Images whose header declares more than `maximumPixels` are refused
// before any pixel is decoded, so a small file claiming huge dimensions cannot take the memory. The
// decoder and the encoder give up once `deadline` has passed: they read and write through devices
// that fail from then on, so even a slow decode ends within a piece of input.
//
// Pass the bytes by std::move when nothing else needs them: the clip then keeps that very buffer,
// trimmed to its size, instead of a copy.
std::optional<ClipboardImage> convertClipboardImage(QByteArray data, QByteArrayView format,
                                                    qint64 maximumPngBytes,
                                                    std::chrono::steady_clock::time_point deadline,
                                                    qint64 maximumPixels = maximumImagePixels);
