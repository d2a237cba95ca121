#pragma once

#include "platform/FileTypeLookup.h"

// File types from the shared MIME-info database, by extension only.
class MimeDatabaseFileTypeLookup final : public FileTypeLookup {
  public:
    std::optional<QString> mimeTypeForFileName(const QString& fileName) const override;
};
