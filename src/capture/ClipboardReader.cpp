/*
 * Turns what the pasteboard offers into a single clip by trying files, colour, image and text in
 * turn, each reader returning nothing to pass control to the next. The readers that find something
 * build their clip through one helper, so the source application is recorded the same way for each
 * kind. Size limits and a conversion deadline bound images and text, and refusals are logged
 * without the content. Before a clip leaves, the pasteboard is asked whether its contents are
 * still current.
 */
#include "capture/ClipboardReader.h"

#include "capture/ClipboardImage.h"
#include "model/ContentClassification.h"
#include "model/Logging.h"
#include "platform/ClipboardFormats.h"
#include "platform/FileTypeLookup.h"
#include "platform/PasteboardReading.h"

namespace {

// Why a read that the owner offered came to nothing, for the log; empty when nothing was offered.
const char* failedRead(ReadStatus status) {
    switch (status) {
    case ReadStatus::tooLarge:
        return "over the size limit";
    case ReadStatus::timedOut:
        return "the owner did not answer in time";
    // A good read and a missing one both end in nullptr, so callers can test the result and log
    // only real refusals.
    case ReadStatus::ok:
    case ReadStatus::absent:
        break;
    }
    return nullptr;
}

// Image data and file URLs default to none, so colour and text clips can leave them out. Without a
// source, both application fields stay empty.
Clip makeClip(QString content, ClipKind kind, const std::optional<SourceApplication>& source,
              std::optional<QByteArray> imageData = {}, std::optional<QList<QUrl>> fileURLs = {}) {
    return Clip::captured(std::move(content), kind, std::move(imageData), std::move(fileURLs),
                          source ? source->bundleIdentifier : std::nullopt,
                          source ? source->localizedName : std::nullopt);
}

} // namespace

std::optional<Clip> ClipboardReader::read(PasteboardReading& pasteboard,
                                          const std::optional<SourceApplication>& source) const {
    std::optional<Clip> clip = readFiles(pasteboard, source);
    if (!clip)
        clip = readColor(pasteboard, source);
    // An image that was refused also leaves the clip empty, so text offered beside it can still be
    // kept.
    if (!clip)
        clip = readImage(pasteboard, source);
    if (!clip)
        clip = readString(pasteboard, source);
    // The markers were checked on the types of one owner; data that another copy put there in the
    // meantime (a password manager's, say) was never checked, so the read is dropped.
    if (clip && !pasteboard.stillCurrent())
        return std::nullopt;
    return clip;
}

std::optional<Clip> ClipboardReader::readFiles(PasteboardReading& pasteboard,
                                               const std::optional<SourceApplication>& source) const {
    std::optional<QList<QUrl>> urls = pasteboard.fileURLs();
    // No list and an empty list both mean that there are no files, and the colour is tried next.
    if (!urls || urls->isEmpty())
        return std::nullopt;
    // The names and the kind are taken from the list before it is moved into the clip.
    QString content = joinedFileNames(*urls);
    const ClipKind kind = fileKind(*urls);
    return makeClip(std::move(content), kind, source, std::nullopt, std::move(urls));
}

ClipKind ClipboardReader::fileKind(const QList<QUrl>& urls) const {
    if (urls.isEmpty())
        return ClipKind::file;
    // The first file decides for the whole list: a.png followed by b.txt gives an image clip.
    const std::optional<QString> type = m_fileTypes.mimeTypeForURL(urls.first());
    if (!type)
        return ClipKind::file;
    if (type->startsWith(u"video/"))
        return ClipKind::video;
    if (type->startsWith(u"image/"))
        return ClipKind::image;
    return ClipKind::file;
}

std::optional<Clip> ClipboardReader::readColor(PasteboardReading& pasteboard,
                                               const std::optional<SourceApplication>& source) const {
    const std::optional<SrgbColor> color = pasteboard.color();
    if (!color)
        return std::nullopt;
    return makeClip(hexString(*color), ClipKind::color, source);
}

std::optional<Clip> ClipboardReader::readImage(PasteboardReading& pasteboard,
                                               const std::optional<SourceApplication>& source) const {
    ImageRead read = pasteboard.image(maximumImageBytes);
    if (!read.read.ok()) {
        // None, over the limit (never decoded), or the owner did not answer in time.
        if (const char* why = failedRead(read.read.status))
            qCInfo(lcCapture, "an image (%s) was not kept: %s", qPrintable(read.type), why);
        return std::nullopt;
    }

    // Taken now because the bytes are moved into the conversion, and the failure message still
    // needs their size.
    const qsizetype readBytes = read.read.bytes.size();
    // The deadline counts from here, so time spent waiting for the owner does not shorten the
    // conversion.
    std::optional<ClipboardImage> image =
        convertClipboardImage(std::move(read.read.bytes), imageFormatForType(read.type), maximumImageBytes,
                              std::chrono::steady_clock::now() + maximumImageConversionTime);
    if (!image) {
        qCInfo(lcCapture,
               "an image (%s, %lld bytes) was not kept: it could not be decoded in time, or is "
               "too large as PNG",
               qPrintable(read.type), static_cast<long long>(readBytes));
        return std::nullopt;
    }
    const QString content =
        QStringLiteral("Image %1\u00d7%2").arg(image->size.width()).arg(image->size.height());
    // The clip keeps the converted PNG, not the bytes that were read.
    return makeClip(content, ClipKind::image, source, std::move(image->png));
}

std::optional<Clip> ClipboardReader::readString(PasteboardReading& pasteboard,
                                                const std::optional<SourceApplication>& source) const {
    const StringRead read = pasteboard.string(maximumTextBytes);
    // This only logs; the check below ends the read.
    if (const char* why = failedRead(read.status))
        qCInfo(lcCapture, "text was not kept: %s", why);
    if (!read.ok() || read.text.isEmpty())
        return std::nullopt;
    // The read bounded the bytes on the wire; Latin-1 text grows when it becomes UTF-8.
    if (read.text.toUtf8().size() > maximumTextBytes) {
        // For example, 600,000 Latin-1 bytes of é pass the first limit but become 1,200,000 bytes
        // in UTF-8.
        qCInfo(lcCapture, "text was not kept: over the size limit");
        return std::nullopt;
    }
    return makeClip(read.text, classify(read.text), source);
}
