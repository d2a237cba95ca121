#pragma once

#include "model/Clip.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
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
    // Decoding and re-encoding one image: a few hundred milliseconds for the largest screenshots.
    // The capture worker reads one change at a time, so a slower conversion would hold up the next
    // copies (and quitting); such an image is given up.
    static constexpr std::chrono::milliseconds maximumImageConversionTime{2000};

    explicit ClipboardReader(const FileTypeLookup& fileTypes) : m_fileTypes(fileTypes) {}

    // The clip of the contents, or none. A clip is given only when the contents were still those of
    // the owner whose types were checked once it had been read.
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
