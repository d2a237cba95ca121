#include "app/UpdateManager.h"

#include "app/UpdateUserInterface.h"

QUrl UpdateManager::compiledFeedUrl() {
    return QUrl(QStringLiteral(VELLUMO_UPDATE_FEED_URL), QUrl::StrictMode);
}

UpdateManager::UpdateManager(std::unique_ptr<UpdateUserInterface> ui, QObject* parent)
    : UpdateManager(std::move(ui), Settings(), parent) {}

UpdateManager::UpdateManager(std::unique_ptr<UpdateUserInterface> ui, Settings settings, QObject* parent)
    : QObject(parent), m_ui(std::move(ui)), m_settings(std::move(settings)) {
    if (!UpdateChecker::isAcceptableFeedUrl(m_settings.feedUrl))
        return;
    m_checker = new UpdateChecker(m_settings.feedUrl, m_settings.currentVersion, m_settings.timeout, this);
    connect(m_checker, &UpdateChecker::finished, this, &UpdateManager::checkFinishedWith);

    // A coarse single-shot timer, re-armed after every completed check: "once a day" counts from the
    // last answer, and a user's check also postpones the next scheduled one.
    m_schedule.setSingleShot(true);
    m_schedule.setTimerType(Qt::VeryCoarseTimer);
    connect(&m_schedule, &QTimer::timeout, m_checker, &UpdateChecker::check);
    if (m_settings.scheduledChecks)
        m_schedule.start(m_settings.firstCheckDelay);
}

UpdateManager::~UpdateManager() = default;

void UpdateManager::checkForUpdates() {
    if (!m_checker) {
        m_ui->showCheckFailed(tr("This copy of Vellumo was built without an update source."));
        return;
    }
    // A check already under way answers the user too; a second request would only repeat it.
    m_userIsWaiting = true;
    m_checker->check();
}

void UpdateManager::checkFinishedWith(const UpdateCheckResult& result) {
    const bool userAsked = std::exchange(m_userIsWaiting, false);
    switch (result.outcome) {
    case UpdateCheckOutcome::UpdateFound:
        setUpdateAvailable(true);
        if (userAsked)
            m_ui->showUpdateAvailable(*result.release, m_settings.currentVersion);
        break;
    case UpdateCheckOutcome::UpToDate:
        setUpdateAvailable(false);
        if (userAsked)
            m_ui->showUpToDate(m_settings.currentVersion);
        break;
    case UpdateCheckOutcome::Failed:
        // A network hiccup says nothing about releases: the flag keeps what the last answer said.
        if (userAsked)
            m_ui->showCheckFailed(result.failureReason);
        break;
    }
    if (m_settings.scheduledChecks)
        m_schedule.start(m_settings.checkInterval);
    Q_EMIT checkFinished(result.outcome);
}

void UpdateManager::setUpdateAvailable(bool value) {
    if (m_updateAvailable == value)
        return;
    m_updateAvailable = value;
    Q_EMIT updateAvailableChanged(value);
}
