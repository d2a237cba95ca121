/*
 * Builds clips, compares them and derives the text shown for them. captured() gives each new clip
 * its own id and the current time, so two captures of the same data differ under operator== but
 * can match under hasSameContent(). displayText() uses the file name and trimming helpers below
 * and leaves the clip unchanged.
 */
#include "model/Clip.h"

#include <QFileInfo>

Clip Clip::captured(QString content, ClipKind kind, std::optional<QByteArray> imageData,
                    std::optional<QList<QUrl>> fileURLs, std::optional<QString> sourceBundleIdentifier,
                    std::optional<QString> sourceApplicationName) {
    Clip clip;
    clip.id = QUuid::createUuid();
    clip.content = std::move(content);
    clip.kind = kind;
    clip.capturedAt = Timestamp::now();
    clip.isPinned = false;
    clip.imageData = std::move(imageData);
    clip.fileURLs = std::move(fileURLs);
    clip.sourceBundleIdentifier = std::move(sourceBundleIdentifier);
    clip.sourceApplicationName = std::move(sourceApplicationName);
    return clip;
}

// Ignores id, time, pin and source application. An absent optional doesn't equal a present but
// empty one.
bool Clip::hasSameContent(const Clip& other) const {
    return kind == other.kind && content == other.content && imageData == other.imageData &&
           fileURLs == other.fileURLs;
}

bool operator==(const Clip& a, const Clip& b) {
    return a.id == b.id && a.content == b.content && a.kind == b.kind && a.capturedAt == b.capturedAt &&
           a.isPinned == b.isPinned && a.imageData == b.imageData && a.fileURLs == b.fileURLs &&
           a.sourceBundleIdentifier == b.sourceBundleIdentifier &&
           a.sourceApplicationName == b.sourceApplicationName;
}

QString joinedFileNames(const QList<QUrl>& urls) {
    QStringList names;
    names.reserve(urls.size());
    for (const QUrl& url : urls) {
        // The last path component; a trailing slash (a folder) does not make it empty.
        QString path = url.path();
        // Stops at one character so that the root stays "/". Example: "/home/docs/" becomes
        // "/home/docs", then "docs".
        while (path.size() > 1 && path.endsWith(u'/'))
            path.chop(1);
        names.append(path == u"/" ? path : path.mid(path.lastIndexOf(u'/') + 1));
    }
    return names.join(u", ");
}

bool isWhiteSpaceOrNewline(QChar c) {
    // QChar::isSpace covers the Unicode separators plus tab, the line breaks, NEL and no-break space.
    return c.isSpace();
}

QString trimmedWhiteSpaceAndNewlines(const QString& s) {
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isWhiteSpaceOrNewline(s[begin]))
        ++begin;
    // Bounded by begin, so a string of white space only ends up empty.
    while (end > begin && isWhiteSpaceOrNewline(s[end - 1]))
        --end;
    return (begin == 0 && end == s.size()) ? s : s.mid(begin, end - begin);
}

QString Clip::displayText() const {
    if (kind == ClipKind::file || kind == ClipKind::video) {
        // Without any URLs the stored content stands in for the names.
        if (fileURLs && !fileURLs->isEmpty())
            return joinedFileNames(*fileURLs);
        return content;
    }
    QString line = trimmedWhiteSpaceAndNewlines(content);
    // Each line break becomes one space, so " a\nb\n" is shown as "a b" and a blank line inside
    // leaves two spaces.
    line.replace(u'\n', u' ');
    return line;
}
