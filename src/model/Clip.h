#pragma once

#include "model/ClipKind.h"
#include "model/Timestamp.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

struct ClipSearchKey;

// One captured copy: what was copied, what kind of thing it is, when, whether the user pinned it and
// which application it came from. A plain value: QString and QByteArray share their data, so copying
// a clip, or a whole stack of them, never copies image bytes.
struct Clip {
    QUuid id;
    QString content;
    ClipKind kind = ClipKind::text;
    Timestamp capturedAt;
    bool isPinned = false;
    std::optional<QByteArray> imageData; // PNG bytes of a bitmap copy
    std::optional<QList<QUrl>> fileURLs; // files, in clipboard order
    std::optional<QString> sourceBundleIdentifier;
    std::optional<QString> sourceApplicationName;

    // A fresh capture: new random id, the current time, not pinned.
    static Clip captured(QString content, ClipKind kind, std::optional<QByteArray> imageData = {},
                         std::optional<QList<QUrl>> fileURLs = {},
                         std::optional<QString> sourceBundleIdentifier = {},
                         std::optional<QString> sourceApplicationName = {});

    // Same kind, content, image bytes and files: a repeated copy. Id, time, pin and source are ignored.
    bool hasSameContent(const Clip& other) const;

    // The one line a row shows.
    QString displayText() const;

    // All nine fields equal.
    friend bool operator==(const Clip& a, const Clip& b);

    // Search keeps a case-folded copy of `content` beside the clip, made on first use and shared by
    // copies of the clip; it never takes part in equality.
    mutable std::shared_ptr<const ClipSearchKey> searchKey;
};

// The last path component of each URL, joined by ", ".
QString joinedFileNames(const QList<QUrl>& urls);

// White space and line breaks as the trimming rules mean them (Unicode white space, line separators).
bool isWhiteSpaceOrNewline(QChar c);
QString trimmedWhiteSpaceAndNewlines(const QString& s);
