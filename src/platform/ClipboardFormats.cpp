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
    const auto text = strictUtf8(line);
    if (!text)
        return std::nullopt;
    // Tolerant parsing, as Qt's own uri-list reader does: some programs leave spaces unescaped.
    QUrl url(*text, QUrl::TolerantMode);
    if (!url.isValid() || url.scheme() != QLatin1String("file") || !url.path().startsWith(u'/'))
        return std::nullopt;
    return url;
}

// Walks the lines without splitting the whole list first: a list of millions of blank lines must not
// become millions of byte arrays. Stops once more than maxURLs file URLs have been found.
QList<QUrl> fileURLsFromLines(QByteArrayView bytes, qsizetype maxURLs) {
    QList<QUrl> urls;
    while (!bytes.isEmpty() && urls.size() <= maxURLs) {
        const qsizetype end = bytes.indexOf('\n');
        const QByteArrayView line = end < 0 ? bytes : bytes.first(end);
        bytes = end < 0 ? QByteArrayView() : bytes.sliced(end + 1);
        if (auto url = fileURL(line))
            urls.append(*url);
    }
    return urls;
}

// Some file managers end the list with a NUL byte, C-string style. Nothing after it is part of the
// list, and the NUL must never become part of the last path.
QByteArrayView beforeNul(const QByteArray& bytes) {
    const qsizetype nul = bytes.indexOf('\0');
    return nul < 0 ? QByteArrayView(bytes) : QByteArrayView(bytes).first(nul);
}

} // namespace

QList<QUrl> fileURLsFromUriList(const QByteArray& bytes, qsizetype maxURLs) {
    return fileURLsFromLines(beforeNul(bytes), maxURLs);
}

QList<QUrl> fileURLsFromGnomeCopiedFiles(const QByteArray& bytes, qsizetype maxURLs) {
    const QByteArrayView list = beforeNul(bytes);
    const qsizetype end = list.indexOf('\n');
    const QByteArrayView action = (end < 0 ? list : list.first(end)).trimmed();
    if (action != "copy" && action != "cut")
        return {};
    return end < 0 ? QList<QUrl>{} : fileURLsFromLines(list.sliced(end + 1), maxURLs);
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

std::optional<QString> strictUtf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace clipboardformat
