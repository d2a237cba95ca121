#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QList>
#include <QPair>
#include <QtEndian>

// Icon files made on the spot for the favicon tests.

inline QImage filledImage(QSize size, QColor color) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

inline QByteArray encodedImage(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(image))
        qFatal("encodedImage: cannot write %s", format);
    return bytes;
}

inline QByteArray pngBytes(QSize size, QColor color = Qt::red) {
    return encodedImage(filledImage(size, color), "png");
}

// PNG decoders stop at the image's end chunk: trailing bytes make a valid file of any length.
inline QByteArray paddedPng(qsizetype totalBytes) {
    QByteArray bytes = pngBytes({16, 16});
    bytes.append(QByteArray(totalBytes - bytes.size(), '\0'));
    return bytes;
}

// An ICO file holding the given PNG files as its entries, each listed with the given side.
inline QByteArray icoOfPngs(const QList<QPair<int, QByteArray>>& entries) {
    QByteArray header(6 + 16 * entries.size(), '\0');
    auto* raw = reinterpret_cast<uchar*>(header.data());
    qToLittleEndian<quint16>(1, raw + 2); // type: icon
    qToLittleEndian<quint16>(quint16(entries.size()), raw + 4);
    QByteArray images;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const auto& [side, png] = entries[i];
        uchar* entry = raw + 6 + 16 * i;
        entry[0] = uchar(side >= 256 ? 0 : side); // 0 stands for 256
        entry[1] = uchar(side >= 256 ? 0 : side);
        qToLittleEndian<quint16>(1, entry + 4);  // planes
        qToLittleEndian<quint16>(32, entry + 6); // bits per pixel
        qToLittleEndian<quint32>(quint32(png.size()), entry + 8);
        qToLittleEndian<quint32>(quint32(header.size() + images.size()), entry + 12);
        images += png;
    }
    return header + images;
}

// An ICO file holding one PNG-compressed entry per (side, colour), in that order.
inline QByteArray icoBytes(const QList<QPair<int, QColor>>& entries) {
    QList<QPair<int, QByteArray>> pngs;
    for (const auto& [side, color] : entries)
        pngs.append({side, pngBytes({side, side}, color)});
    return icoOfPngs(pngs);
}
