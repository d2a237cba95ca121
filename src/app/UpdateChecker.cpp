/*
 * Fetches the update feed with one request at a time and turns the outcome into a single
 * UpdateCheckResult. check() starts the request and the deadline, arriving data collects in
 * m_body, and the finished reply is checked, parsed and compared with the running version.
 * Failures at any stage go through fail(), and both good and bad results end in complete(), which
 * resets the shared state before emitting the signal. A non-null m_reply marks a check in
 * progress.
 */
#include "app/UpdateChecker.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

// Enough for a feed that moved within its site; a loop ends as an error.
constexpr int maximumRedirects = 3;

} // namespace

UpdateChecker::UpdateChecker(QUrl feedUrl, AppVersion current, std::chrono::milliseconds timeout,
                             QObject* parent)
    : QObject(parent), m_feedUrl(std::move(feedUrl)), m_current(std::move(current)) {
    m_deadline.setSingleShot(true);
    m_deadline.setInterval(timeout);
    connect(&m_deadline, &QTimer::timeout, this,
            [this] { fail(tr("The update server did not answer in time.")); });
    // A proxy cannot reach this machine's own feed (tests), and must not see it.
    if (UpdateFeed::isLoopback(m_feedUrl))
        m_network.setProxy(QNetworkProxy::NoProxy);
}

UpdateChecker::~UpdateChecker() {
    // Disconnected first, because abort() emits finished synchronously and would run
    // replyFinished() during destruction.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

bool UpdateChecker::isAcceptableFeedUrl(const QUrl& url) {
    return UpdateFeed::isAcceptableWebUrl(url, UpdateFeed::isLoopback(url));
}

void UpdateChecker::check() {
    // A call during a running check is dropped; that check's result answers both.
    if (m_reply)
        return;
    QNetworkRequest request(m_feedUrl);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setMaximumRedirectsAllowed(maximumRedirects);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("Vellumo/%1").arg(m_current.version()));
    request.setRawHeader("Accept", "application/json");

    m_body.clear();
    m_reply = m_network.get(request);
    // Qt otherwise buffers whatever the server sends until it is read; this keeps it to one feed.
    m_reply->setReadBufferSize(UpdateFeed::maximumSize + 1);
    connect(m_reply, &QNetworkReply::readyRead, this, &UpdateChecker::readAvailable);
    connect(m_reply, &QNetworkReply::finished, this, &UpdateChecker::replyFinished);
    // Started once and not extended by arriving data, so a server that trickles bytes is cut off
    // too.
    m_deadline.start();
}

void UpdateChecker::readAvailable() {
    // Reads up to one byte past the limit, to tell a feed of exactly the maximum size from a
    // larger one: with a limit of 1000 and 990 held, it asks for 11.
    m_body += m_reply->read(UpdateFeed::maximumSize + 1 - m_body.size());
    if (m_body.size() > UpdateFeed::maximumSize)
        fail(tr("The update information is larger than expected."));
}

void UpdateChecker::replyFinished() {
    QNetworkReply* reply = m_reply;
    if (reply->error() != QNetworkReply::NoError) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A missing status attribute converts to 0, meaning no HTTP status was received.
        if (status != 0)
            fail(tr("The update server answered with an error (HTTP %1).").arg(status));
        else if (reply->error() == QNetworkReply::InsecureRedirectError ||
                 reply->error() == QNetworkReply::TooManyRedirectsError)
            fail(tr("The update server sent the request elsewhere."));
        else
            fail(tr("The update server could not be reached."));
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Qt reports no error for other successes such as 204.
    if (status != 200) {
        fail(tr("The update server answered with an error (HTTP %1).").arg(status));
        return;
    }
    // Collects what is still buffered; this can end the check through fail(), which nulls m_reply.
    readAvailable();
    if (!m_reply) // too large
        return;

    const std::optional<UpdateRelease> release = UpdateFeed::parse(m_body, m_feedUrl);
    if (!release) {
        fail(tr("The update information could not be read."));
        return;
    }
    // An equal or older feed version counts as up to date.
    const bool newer = release->version > m_current;
    complete({newer ? UpdateCheckOutcome::UpdateFound : UpdateCheckOutcome::UpToDate, release, {}});
}

void UpdateChecker::fail(const QString& reason) {
    complete({UpdateCheckOutcome::Failed, std::nullopt, reason});
}

void UpdateChecker::complete(const UpdateCheckResult& result) {
    // Detach the reply before aborting it: abort emits finished synchronously, and this check must end
    // exactly once.
    QNetworkReply* reply = m_reply;
    // Nulled before the signal, so a slot may call check() again.
    m_reply = nullptr;
    m_deadline.stop();
    m_body.clear();
    if (reply) {
        reply->disconnect(this);
        reply->abort();
        // Deferred, since this can run inside the reply's own signal.
        reply->deleteLater();
    }
    Q_EMIT finished(result);
}
