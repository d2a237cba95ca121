#pragma once

#include "app/UpdateFeed.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <chrono>

class QNetworkReply;

enum class UpdateCheckOutcome { UpdateFound, UpToDate, Failed };

struct UpdateCheckResult {
    UpdateCheckOutcome outcome = UpdateCheckOutcome::Failed;
    // The feed's release; set for UpdateFound and UpToDate.
    std::optional<UpdateRelease> release;
    // Why the check failed, as a sentence for people; empty otherwise.
    QString failureReason;
};

// Fetches the release feed once per check and compares it with the running version. A check is one
// GET with bounds on both the body size and the total time, so that a broken or hostile server can
// neither hang the check nor make the application hold a large body; it downloads and runs nothing
// else. Redirects are followed only within the feed's own scheme, host and port. Main thread only.
class UpdateChecker : public QObject {
    Q_OBJECT

  public:
    // feedUrl must pass isAcceptableFeedUrl.
    UpdateChecker(QUrl feedUrl, AppVersion current, std::chrono::milliseconds timeout,
                  QObject* parent = nullptr);
    ~UpdateChecker() override;

    // An https URL, or an http one on this machine (for tests), with a host and no user info.
    static bool isAcceptableFeedUrl(const QUrl& url);

    bool isChecking() const { return m_reply != nullptr; }

    // Starts a check unless one is running; finished follows exactly once per started check, never
    // from inside this call.
    void check();

  Q_SIGNALS:
    void finished(const UpdateCheckResult& result);

  private:
    void readAvailable();
    void replyFinished();
    void fail(const QString& reason);
    void complete(const UpdateCheckResult& result);

    const QUrl m_feedUrl;
    const AppVersion m_current;
    QNetworkAccessManager m_network;
    QNetworkReply* m_reply = nullptr;
    QByteArray m_body;
    QTimer m_deadline;
};
