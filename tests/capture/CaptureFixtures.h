#pragma once

#include "capture/ClipboardMonitor.h"

#include <QBuffer>
#include <QEventLoop>
#include <QImage>
#include <QImageWriter>
#include <QTimer>
#include <QtEndian>

// Runs the event loop for that many periods of the capture monitor's poll: for the checks that a copy
// is NOT captured (or read, or written back). Every look the loop would make in that time, whether it
// is driven by the poll or by change notices, has had its chance to do the wrong thing. Two periods
// hold at least one whole poll, whenever the wait starts.
inline void waitPollPeriods(int periods) {
    QEventLoop loop;
    QTimer::singleShot(periods * ClipboardMonitor::pollInterval, &loop, &QEventLoop::quit);
    loop.exec();
}

inline QByteArray encodedImage(int width, int height, const char* format) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.write(image);
    return bytes;
}

// A PNG whose header claims `width` x `height` pixels but that holds almost no data: a decompression
// bomb as far as a decoder that trusts the header is concerned.
inline QByteArray pngClaiming(quint32 width, quint32 height) {
    auto crc32 = [](const QByteArray& data) {
        quint32 crc = 0xFFFFFFFFu;
        for (unsigned char byte : data) {
            crc ^= byte;
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    };
    auto chunk = [&](const char* type, const QByteArray& payload) {
        QByteArray out(4, '\0');
        qToBigEndian<quint32>(quint32(payload.size()), out.data());
        const QByteArray body = QByteArray(type) + payload;
        out += body;
        QByteArray crc(4, '\0');
        qToBigEndian<quint32>(crc32(body), crc.data());
        return out + crc;
    };
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(width, ihdr.data());
    qToBigEndian<quint32>(height, ihdr.data() + 4);
    ihdr[8] = 8; // bit depth
    ihdr[9] = 2; // RGB
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
           chunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", {});
}

// A small TIFF whose header claims `width` x `height` pixels: the encoder's own TIFF with the two
// size fields of its first directory rewritten (little-endian, as Qt writes it).
inline QByteArray tiffClaiming(quint32 width, quint32 height) {
    QByteArray tiff = encodedImage(8, 8, "tiff");
    const quint32 directory = qFromLittleEndian<quint32>(tiff.constData() + 4);
    const quint16 entries = qFromLittleEndian<quint16>(tiff.constData() + directory);
    for (quint16 i = 0; i < entries; ++i) {
        char* entry = tiff.data() + directory + 2 + 12 * i;
        const quint16 tag = qFromLittleEndian<quint16>(entry);
        if (tag != 256 && tag != 257) // ImageWidth, ImageLength
            continue;
        const quint32 value = tag == 256 ? width : height;
        qToLittleEndian<quint16>(4, entry + 2); // LONG, so that any value fits
        qToLittleEndian<quint32>(value, entry + 8);
    }
    return tiff;
}
