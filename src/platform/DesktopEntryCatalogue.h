#pragma once

#include "platform/ApplicationCatalogue.h"

#include <QLocale>

#include <memory>

class DesktopEntryIndex;

// The installed applications from the XDG desktop entries. Shares its index with the workspace, so
// the application folders are scanned once for both.
class DesktopEntryCatalogue final : public ApplicationCatalogue {
  public:
    explicit DesktopEntryCatalogue(std::shared_ptr<DesktopEntryIndex> index, QLocale locale = QLocale());

    QList<InstalledApplication> applications() override;
    std::optional<InstalledApplication> application(const QString& id) override;

  private:
    std::shared_ptr<DesktopEntryIndex> m_index;
    QLocale m_locale;
};
