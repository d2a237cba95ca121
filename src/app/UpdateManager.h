#pragma once

#include "app/UpdateChecker.h"
#include "app/UpdateFeed.h"

#include <QObject>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>

class UpdateUserInterface;

// Knows whether a newer release of Vellumo exists. It checks the release feed on its own a few seconds
// after start and then once a day, quietly, and when the user asks, telling the user the outcome.
// updateAvailable follows the last check that completed: true after one found a newer release, false
// after one found none; a failed check leaves it as it was. Without a feed URL (the default build)
// nothing is ever fetched. Main thread only.
class UpdateManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool updateAvailable READ updateAvailable NOTIFY updateAvailableChanged)

  public:
    struct Settings {
        // The feed this build was configured with; empty or unacceptable: no checks.
        QUrl feedUrl = compiledFeedUrl();
        AppVersion currentVersion = AppVersion::current();
        std::chrono::milliseconds firstCheckDelay = std::chrono::seconds(5);
        std::chrono::milliseconds checkInterval = std::chrono::hours(24);
        std::chrono::milliseconds timeout = std::chrono::seconds(30);
        bool scheduledChecks = true;
    };

    static QUrl compiledFeedUrl();

    explicit UpdateManager(std::unique_ptr<UpdateUserInterface> ui, QObject* parent = nullptr);
    UpdateManager(std::unique_ptr<UpdateUserInterface> ui, Settings settings, QObject* parent = nullptr);
    ~UpdateManager() override;

    bool updateAvailable() const { return m_updateAvailable; }
    // False when this build has no usable feed URL.
    bool checksEnabled() const { return m_checker != nullptr; }
    bool isChecking() const { return m_checker && m_checker->isChecking(); }

    // The user asked: check now (or let the running check answer) and show the outcome.
    void checkForUpdates();

  Q_SIGNALS:
    void updateAvailableChanged(bool updateAvailable);
    // Every completed check, scheduled or asked for, after updateAvailable has been set.
    void checkFinished(UpdateCheckOutcome outcome);

  private:
    void checkFinishedWith(const UpdateCheckResult& result);
    void setUpdateAvailable(bool value);

    std::unique_ptr<UpdateUserInterface> m_ui;
    Settings m_settings;
    UpdateChecker* m_checker = nullptr;
    QTimer m_schedule;
    bool m_updateAvailable = false;
    bool m_userIsWaiting = false;
};
