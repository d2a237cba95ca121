#pragma once

#include "model/Clip.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

class FileTypeLookup;
class PasteboardReading;

// Who was in front when a copy was made, as far as a clip records it.
struct SourceApplication {
    std::optional<QString> bundleIdentifier;
    std::optional<QString> localizedName;
};

// Turns the clipboard's current contents into at most one clip. The first representation found
// decides, in this order: files, a colour, an image, text. Holds no state, so it may run on the
// worker thread that reads the clipboard.
class ClipboardReader {
  public:
    // Decimal limits; a value equal to a limit is accepted.
    static constexpr qint64 maximumImageBytes = 10'000'000;
    static constexpr qint64 maximumTextBytes = 1'000'000;

    explicit ClipboardReader(const FileTypeLookup& fileTypes) : m_fileTypes(fileTypes) {}

    std::optional<Clip> read(PasteboardReading& pasteboard,
                             const std::optional<SourceApplication>& source) const;

    std::optional<Clip> readFiles(PasteboardReading& pasteboard,
                                  const std::optional<SourceApplication>& source) const;
    std::optional<Clip> readColor(PasteboardReading& pasteboard,
                                  const std::optional<SourceApplication>& source) const;
    std::optional<Clip> readImage(PasteboardReading& pasteboard,
                                  const std::optional<SourceApplication>& source) const;
    std::optional<Clip> readString(PasteboardReading& pasteboard,
                                   const std::optional<SourceApplication>& source) const;

    // file, video or image, from the type of the first file's name.
    ClipKind fileKind(const QList<QUrl>& urls) const;

  private:
    const FileTypeLookup& m_fileTypes;
};
