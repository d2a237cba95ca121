#include "panel/FaviconFetch.h"

#include "panel/FaviconDecoder.h"

#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

// The wait for the server: a transfer that receives nothing for this long ends as failed.
constexpr int transferTimeoutMs = 4000;

// A server that keeps sending a byte now and then never trips the timeout above, and a chain of
// redirects restarts it at each hop; this bounds the whole fetch, lookups included, so that such a
// host does not stay in flight for the rest of the run.
constexpr int wholeFetchLimitMs = 30'000;

// Browsers follow about twenty redirects; an icon behind more than a few is not worth the requests.
constexpr int maximumRedirects = 5;

// What Qt may hold for us before we read it: the body is taken as it arrives, so this only bounds
// Qt's own buffer (reading from the socket pauses while it is full).
constexpr qint64 replyBufferBytes = 64 * 1024;

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

QByteArray hostHeader(const QUrl& url) {
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (url.port() != -1 && url.port() != 443)
        host += ':' + QByteArray::number(url.port());
    return host;
}

} // namespace

void FaviconReach::lookUpInSystemResolver(const QString& host, QObject* context, Addresses done) {
    QHostInfo::lookupHost(host, context, [done = std::move(done)](const QHostInfo& info) {
        done(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>());
    });
}

FaviconFetch::FaviconFetch(QNetworkAccessManager& network, const FaviconReach& reach, QObject* parent)
    : QObject(parent), m_network(network), m_reach(reach) {}

void FaviconFetch::start(const QUrl& url) {
    QTimer::singleShot(wholeFetchLimitMs, this, [this] { refuse(); });
    visit(url);
}

void FaviconFetch::visit(const QUrl& url) {
    // HTTPS only, also after a redirect; IP literals and single-label names are never looked up.
    if (url.scheme() != QLatin1String("https") || !isPublicHostName(url.host()))
        return fail();
    m_url = url;
    m_reach.lookUp(url.host(), this, [this](const QList<QHostAddress>& addresses) { connectTo(addresses); });
}

void FaviconFetch::connectTo(const QList<QHostAddress>& addresses) {
    if (m_ended)
        return;
    // Every address the name has must pass, not just the one used: a name that answers with a public
    // address and a private one is how a site makes a browser reach into the visitor's network.
    if (addresses.isEmpty() || !std::all_of(addresses.cbegin(), addresses.cend(), m_reach.mayContact))
        return fail();

    QUrl target = m_url;
    target.setHost(addresses.first().toString());
    if (m_reach.port != 0)
        target.setPort(m_reach.port);
    QNetworkRequest request(target);
    request.setRawHeader("Host", hostHeader(m_url));
    request.setPeerVerifyName(m_url.host());
    if (m_reach.tls)
        request.setSslConfiguration(*m_reach.tls);
    // HTTP/2 would name the address, not the site, in its :authority field (Qt derives it from the
    // request's URL and leaves the Host header out), so servers hosting several sites would answer
    // for the wrong one.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setTransferTimeout(transferTimeoutMs);
    // Qt would follow a redirect with its own lookup of the new host: each hop is checked here.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The request carries the host name and nothing else: no cookies go out, none are kept.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

    m_body.clear();
    m_refused = false;
    m_reply = m_network.get(request);
    m_reply->setReadBufferSize(replyBufferBytes);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] {
        if (m_refused)
            return;
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid() || isRedirect(status.toInt()))
            return; // the next hop decides
        if (status.toInt() != 200)
            return refuse(); // its body cannot make it acceptable: no need to download it
        // A declared length says enough, unless the body is compressed: the limit is on the body as
        // decoded, which the streaming count checks.
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        const QByteArray encoding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
        if (length.isValid() && length.toLongLong() > maximumFaviconBytes &&
            (encoding.isEmpty() || encoding == "identity"))
            refuse();
    });
    connect(m_reply, &QNetworkReply::readyRead, this, &FaviconFetch::readAnswer);
    connect(m_reply, &QNetworkReply::finished, this, &FaviconFetch::endHop);
}

// The body is counted while it streams in: once it passes the limit the transfer is aborted, so a
// huge or endless answer never costs more than the limit in memory or download.
void FaviconFetch::readAnswer() {
    if (m_refused)
        return;
    m_body.append(m_reply->read(maximumFaviconBytes + 1 - m_body.size()));
    if (m_body.size() > maximumFaviconBytes)
        refuse();
}

void FaviconFetch::endHop() {
    if (!m_refused && !m_ended && m_reply->error() == QNetworkReply::NoError)
        readAnswer(); // what came in with the end
    QNetworkReply* reply = std::exchange(m_reply, nullptr);
    reply->deleteLater();
    if (m_ended)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (m_refused || (reply->error() != QNetworkReply::NoError && !isRedirect(status)))
        return fail();
    if (isRedirect(status)) {
        const QByteArray location = reply->rawHeader("Location");
        if (location.isEmpty() || ++m_redirects > maximumRedirects)
            return fail();
        // Relative to the site's own address, not to the address it was reached at.
        return visit(m_url.resolved(QUrl::fromEncoded(location)));
    }
    if (status != 200)
        return fail();
    m_ended = true;
    Q_EMIT succeeded(m_body);
}

// The abort waits for the event loop: aborting from inside Qt's own signals (the headers of an error
// status, say) would have Qt report a second error for the same reply. Once refused, nothing more of
// the body is read.
void FaviconFetch::refuse() {
    m_refused = true;
    if (!m_reply)
        return fail(); // between hops: waiting for a lookup
    QMetaObject::invokeMethod(
        m_reply,
        [reply = m_reply] {
            if (reply->isRunning())
                reply->abort();
        },
        Qt::QueuedConnection);
}

void FaviconFetch::fail() {
    if (std::exchange(m_ended, true))
        return;
    if (m_reply && m_reply->isRunning())
        m_reply->abort();
    Q_EMIT failed();
}
