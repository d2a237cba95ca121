#pragma once

#include "model/SrgbColor.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// The clipboard's wire formats: the target names the readers and writers use, and the codecs of the
// structured ones. Shared by every backend and the fake, so they all read and write the same bytes.
namespace clipboardformat {

inline const QString uriList = QStringLiteral("text/uri-list");
inline const QString gnomeCopiedFiles = QStringLiteral("x-special/gnome-copied-files");
inline const QString color = QStringLiteral("application/x-color");
inline const QString png = QStringLiteral("image/png");
inline const QString tiff = QStringLiteral("image/tiff");
inline const QString plainTextUtf8 = QStringLiteral("text/plain;charset=utf-8");
inline const QString utf8String = QStringLiteral("UTF8_STRING");
inline const QString plainText = QStringLiteral("text/plain");
// ICCCM's STRING target: ISO Latin-1, offered by older X programs next to (or instead of) UTF-8.
inline const QString latin1String = QStringLiteral("STRING");

// The most files one copy may name. Selecting everything in a large folder (a year of photos, say)
// stays well under it, while each file costs the clip its URL, a name in its text, a line in the
// archive and a search hit: ten thousand come to a few megabytes. Beyond that a list is refused
// whole, never cut short: a paste of part of a selection would silently copy other files than the
// user chose.
inline constexpr qsizetype maximumFileURLs = 10'000;

// The file URLs of a text/uri-list (RFC 2483): lines separated by CRLF (a bare LF is accepted too),
// comment lines starting with '#' and blank lines skipped, and so is every URI that does not parse or
// is not a file URL with an absolute path. Order is kept. A NUL byte ends the list. Parsing stops once
// more than maxURLs have been found, so a caller that refuses longer lists sees maxURLs + 1 of them.
QList<QUrl> fileURLsFromUriList(const QByteArray& bytes, qsizetype maxURLs = maximumFileURLs);
// The file URLs of x-special/gnome-copied-files: a first line "copy" or "cut", then one URI a line;
// NUL and maxURLs as above.
QList<QUrl> fileURLsFromGnomeCopiedFiles(const QByteArray& bytes, qsizetype maxURLs = maximumFileURLs);
// A text/uri-list of the URLs, each line ended by CRLF.
QByteArray uriListFromURLs(const QList<QUrl>& urls);
// "copy" and the URLs, one a line, as file managers expect for a paste of files.
QByteArray gnomeCopiedFilesFromURLs(const QList<QUrl>& urls);

// application/x-color: four unsigned 16-bit values, red, green, blue, alpha, in the byte order of the
// machine (X11 swaps 16-bit properties for the client). Anything but eight bytes is no colour.
std::optional<SrgbColor> colorFromXColor(const QByteArray& bytes);
QByteArray xColorFromColor(const SrgbColor& color);

// Strict UTF-8: no value for bytes that are not valid UTF-8, rather than text with replacement
// characters that would no longer be what was copied.
std::optional<QString> strictUtf8(QByteArrayView bytes);

} // namespace clipboardformat
