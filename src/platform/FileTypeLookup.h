#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The MIME type of a file from its name alone (its extension); the file itself is never opened.
class FileTypeLookup {
  public:
    virtual ~FileTypeLookup() = default;

    // The type for the name's extension, such as "video/quicktime"; no value when the extension is
    // unknown or missing.
    virtual std::optional<QString> mimeTypeForFileName(const QString& fileName) const = 0;
    std::optional<QString> mimeTypeForURL(const QUrl& url) const {
        return mimeTypeForFileName(url.fileName());
    }

  protected:
    FileTypeLookup() = default;
};
