/*
 * Serves lookups from an in-memory list that the constructor or setApplications() sets as a whole.
 */
#pragma once

#include "platform/ApplicationCatalogue.h"

// Installed applications that a test lists, kept in the order given.
class FakeApplicationCatalogue final : public ApplicationCatalogue {
  public:
    explicit FakeApplicationCatalogue(QList<InstalledApplication> applications = {})
        : m_applications(std::move(applications)) {}

    QList<InstalledApplication> applications() override { return m_applications; }
    std::optional<InstalledApplication> application(const QString& id) override {
        // A linear search: where two entries share an ID, the first wins. as_const keeps the loop
        // from detaching the implicitly shared list.
        for (const InstalledApplication& application : std::as_const(m_applications)) {
            if (application.id == id)
                return application;
        }
        return std::nullopt;
    }
    void setApplications(QList<InstalledApplication> applications) {
        m_applications = std::move(applications);
    }

  private:
    QList<InstalledApplication> m_applications;
};
