/*
 * Turns a backend's raw types() and data() into file URLs, a colour, an image or text. Each
 * decoder asks mayOffer() before data(), so a type missing from a known list costs no transfer.
 * The list, or its absence, is fetched once and shared by all the decoders through m_offered.
 */
#include "platform/PasteboardReading.h"

#include "platform/ClipboardFormats.h"

bool PasteboardReading::mayOffer(const QString& type) {
    if (!m_offered) {
        const std::optional<QStringList> offered = types();
        // The outer optional records that types() was asked, the inner one whether it gave a list.
        // Filling the outer one first keeps a failed listing from being asked for again.
        m_offered.emplace();
        if (offered)
            m_offered->emplace(QSet<QString>(offered->begin(), offered->end()));
    }
    return !*m_offered || (*m_offered)->contains(type);
}

std::optional<QList<QUrl>> PasteboardReading::fileURLs() {
    namespace f = clipboardformat;
    QList<QUrl> urls;
    if (mayOffer(f::uriList)) {
        const DataRead read = data(f::uriList, maximumFileListBytes);
        // Only an absent uri-list leads to the GNOME form. One that was read but holds no file
        // URL, or was too large or late, ends with no value.
        if (read.ok())
            urls = f::fileURLsFromUriList(read.bytes);
        else if (read.status == ReadStatus::absent && mayOffer(f::gnomeCopiedFiles)) {
            const DataRead gnome = data(f::gnomeCopiedFiles, maximumFileListBytes);
            if (gnome.ok())
                urls = f::fileURLsFromGnomeCopiedFiles(gnome.bytes);
        }
    } else if (mayOffer(f::gnomeCopiedFiles)) {
        const DataRead read = data(f::gnomeCopiedFiles, maximumFileListBytes);
        if (read.ok())
            urls = f::fileURLsFromGnomeCopiedFiles(read.bytes);
    }
    if (urls.isEmpty() || urls.size() > f::maximumFileURLs)
        return std::nullopt;
    return urls;
}

std::optional<SrgbColor> PasteboardReading::color() {
    if (!mayOffer(clipboardformat::color))
        return std::nullopt;
    // One byte more than a colour needs is enough to tell a wrong length.
    const DataRead read = data(clipboardformat::color, 9);
    // Ten bytes or more end here as tooLarge; nine are read and left to colorFromXColor().
    if (!read.ok())
        return std::nullopt;
    return clipboardformat::colorFromXColor(read.bytes);
}

ImageRead PasteboardReading::image(qint64 maxBytes) {
    for (const QString& type : {clipboardformat::png, clipboardformat::tiff}) {
        if (!mayOffer(type))
            continue;
        DataRead read = data(type, maxBytes);
        // Too large or too late: another type of the same bitmap would be no better.
        if (read.status != ReadStatus::absent)
            return {std::move(read), type};
    }
    // Also reached when an offered type was absent on reading, so the type is empty then too.
    return {};
}

StringRead PasteboardReading::string(qint64 maxBytes) {
    namespace f = clipboardformat;
    for (const QString& type : {f::utf8String, f::plainTextUtf8, f::plainText}) {
        if (!mayOffer(type))
            continue;
        const DataRead read = data(type, maxBytes);
        if (read.status == ReadStatus::tooLarge || read.status == ReadStatus::timedOut)
            return {read.status, {}};
        if (!read.ok())
            continue;
        if (auto text = f::strictUtf8(read.bytes))
            return {ReadStatus::ok, *text};
        // Not UTF-8 after all: another type of the same copy may still be.
    }
    if (mayOffer(f::latin1String)) {
        const DataRead read = data(f::latin1String, maxBytes);
        // Every byte is a Latin-1 character, so nothing needs validating here.
        if (read.ok())
            return {ReadStatus::ok, QString::fromLatin1(read.bytes)};
        return {read.status, {}};
    }
    return {ReadStatus::absent, {}};
}
