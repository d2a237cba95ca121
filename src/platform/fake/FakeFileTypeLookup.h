#pragma once

#include "platform/FileTypeLookup.h"

#include <QHash>

// File types from a fixed table of extensions (case-insensitive), so tests do not depend on the MIME
// database installed. Holds common image, video and document extensions.
class FakeFileTypeLookup final : public FileTypeLookup {
  public:
    FakeFileTypeLookup();

    std::optional<QString> mimeTypeForFileName(const QString& fileName) const override;

  private:
    QHash<QString, QString> m_byExtension;
};
