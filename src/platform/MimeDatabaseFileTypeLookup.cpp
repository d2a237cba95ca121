#include "platform/MimeDatabaseFileTypeLookup.h"

#include <QMimeDatabase>

std::optional<QString> MimeDatabaseFileTypeLookup::mimeTypeForFileName(const QString& fileName) const {
    // QMimeDatabase is thread-safe and shares one loaded database per process.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    // The default type is what an unknown extension gives: no type at all for our purposes.
    if (!type.isValid() || type.isDefault())
        return std::nullopt;
    return type.name();
}
