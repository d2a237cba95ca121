/*
 * Maps a file name to a MIME type by its last extension alone, looked up in a hash that the
 * constructor fills once; no file is opened.
 */
#include "platform/fake/FakeFileTypeLookup.h"

FakeFileTypeLookup::FakeFileTypeLookup()
    : m_byExtension{{QStringLiteral("png"), QStringLiteral("image/png")},
                    {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
                    {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
                    {QStringLiteral("gif"), QStringLiteral("image/gif")},
                    {QStringLiteral("tiff"), QStringLiteral("image/tiff")},
                    {QStringLiteral("svg"), QStringLiteral("image/svg+xml")},
                    {QStringLiteral("mov"), QStringLiteral("video/quicktime")},
                    {QStringLiteral("mp4"), QStringLiteral("video/mp4")},
                    {QStringLiteral("mkv"), QStringLiteral("video/x-matroska")},
                    {QStringLiteral("webm"), QStringLiteral("video/webm")},
                    {QStringLiteral("txt"), QStringLiteral("text/plain")},
                    {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
                    {QStringLiteral("zip"), QStringLiteral("application/zip")}} {}

std::optional<QString> FakeFileTypeLookup::mimeTypeForFileName(const QString& fileName) const {
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // Only what follows the last dot counts: "a.tar.zip" gives "zip". A name without a dot, or
    // with its last dot at the end, has no extension and so no type.
    if (dot < 0 || dot == fileName.size() - 1)
        return std::nullopt;
    // The table's keys are lower case, so "PHOTO.PNG" is found as "png".
    const auto it = m_byExtension.constFind(fileName.mid(dot + 1).toLower());
    if (it == m_byExtension.constEnd())
        return std::nullopt;
    return *it;
}
