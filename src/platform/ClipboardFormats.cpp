#include "platform/ClipboardFormats.h"

#include <QStringDecoder>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace clipboardformat {

namespace {

std::optional<QUrl> fileURL(QByteArrayView line) {
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith('#'))
        return std::nullopt;
    const auto text = strictUtf8(line.toByteArray());
    if (!text)
        return std::nullopt;
    // Tolerant parsing, as Qt's own uri-list reader does: some programs leave spaces unescaped.
    QUrl url(*text, QUrl::TolerantMode);
    if (!url.isValid() || url.scheme() != QLatin1String("file") || !url.path().startsWith(u'/'))
        return std::nullopt;
    return url;
}

QList<QUrl> fileURLsFromLines(const QByteArray& bytes, qsizetype firstLine) {
    QList<QUrl> urls;
    const QList<QByteArray> lines = bytes.split('\n');
    for (qsizetype i = firstLine; i < lines.size(); ++i) {
        if (auto url = fileURL(lines[i]))
            urls.append(*url);
    }
    return urls;
}

} // namespace

QList<QUrl> fileURLsFromUriList(const QByteArray& bytes) {
    return fileURLsFromLines(bytes, 0);
}

QList<QUrl> fileURLsFromGnomeCopiedFiles(const QByteArray& bytes) {
    const qsizetype end = bytes.indexOf('\n');
    const QByteArray action = bytes.left(end < 0 ? bytes.size() : end).trimmed();
    if (action != "copy" && action != "cut")
        return {};
    return end < 0 ? QList<QUrl>{} : fileURLsFromLines(bytes, 1);
}

QByteArray uriListFromURLs(const QList<QUrl>& urls) {
    QByteArray out;
    for (const QUrl& url : urls) {
        out += url.toEncoded();
        out += "\r\n";
    }
    return out;
}

QByteArray gnomeCopiedFilesFromURLs(const QList<QUrl>& urls) {
    QByteArray out = "copy";
    for (const QUrl& url : urls) {
        out += '\n';
        out += url.toEncoded();
    }
    return out;
}

std::optional<SrgbColor> colorFromXColor(const QByteArray& bytes) {
    if (bytes.size() != 8)
        return std::nullopt;
    quint16 c[4];
    std::memcpy(c, bytes.constData(), sizeof c);
    return SrgbColor{c[0] / 65535.0, c[1] / 65535.0, c[2] / 65535.0, c[3] / 65535.0};
}

QByteArray xColorFromColor(const SrgbColor& color) {
    const auto channel = [](double v) {
        return static_cast<quint16>(std::lround(std::clamp(std::isnan(v) ? 0.0 : v, 0.0, 1.0) * 65535.0));
    };
    const quint16 c[4] = {channel(color.red), channel(color.green), channel(color.blue),
                          channel(color.alpha)};
    return QByteArray(reinterpret_cast<const char*>(c), sizeof c);
}

std::optional<QString> strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace clipboardformat
