#include "panel/FaviconLoader.h"

#include "panel/FaviconDecoder.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

// The wait for the server: a transfer that receives nothing for this long ends as failed.
constexpr int transferTimeoutMs = 4000;

// A server that keeps sending a byte now and then never trips the timeout above; this bounds the
// whole transfer, so that such a host does not stay in flight for the rest of the run.
constexpr int wholeTransferLimitMs = 30'000;

// What Qt may hold for us before we read it: the body is taken as it arrives, so this only bounds
// Qt's own buffer (reading from the socket pauses while it is full).
constexpr qint64 replyBufferBytes = 64 * 1024;

bool isRedirect(int status) {
    return status >= 300 && status < 400;
}

} // namespace

FaviconLoader& FaviconLoader::shared() {
    // Owned by the application object, so it goes before Qt's network services are torn down.
    static FaviconLoader* const loader = new FaviconLoader(QCoreApplication::instance());
    return *loader;
}

FaviconLoader::FaviconLoader(QObject* parent) : QObject(parent) {}

FaviconLoader::~FaviconLoader() = default;

std::optional<QString> FaviconLoader::hostOf(const QString& linkText) {
    QString text = linkText.trimmed();
    if (!text.contains(QLatin1String("://")))
        text.prepend(QLatin1String("https://"));
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    // Encoded form: an international name comes as its ASCII (punycode) name, which is what DNS and
    // the certificate carry. Qt also writes the name in lower case, so the same site copied in two
    // spellings is fetched once.
    const QString host = url.host(QUrl::FullyEncoded);
    if (host.isEmpty())
        return std::nullopt;
    return host;
}

std::optional<QImage> FaviconLoader::icon(const QString& linkText) {
    Q_ASSERT(QThread::currentThread() == thread());
    const std::optional<QString> host = hostOf(linkText);
    if (!host)
        return std::nullopt;
    if (const auto cached = m_cache.constFind(*host); cached != m_cache.cend())
        return *cached;
    if (!m_failedHosts.contains(*host) && !m_inflightHosts.contains(*host))
        fetch(*host);
    return std::nullopt;
}

void FaviconLoader::fetch(const QString& host) {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host, QUrl::StrictMode);
    url.setPath(QStringLiteral("/favicon.ico"));
    if (!url.isValid())
        return;

    m_inflightHosts.insert(host);
    if (!m_network)
        m_network = new QNetworkAccessManager(this);

    QNetworkRequest request(url);
    request.setTransferTimeout(transferTimeoutMs);
    // Redirects are followed, but never from HTTPS to plain HTTP.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The request carries the host name and nothing else: no cookies go out, none are kept.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

    QNetworkReply* reply = m_network->get(request);
    reply->setReadBufferSize(replyBufferBytes);

    // The body is counted while it streams in: once it passes the limit the transfer is aborted, so
    // a huge or endless answer never costs more than the limit in memory or download.
    auto body = std::make_shared<QByteArray>();
    auto refused = std::make_shared<bool>(false);
    // The abort waits for the event loop: aborting from inside Qt's own signals (the answer's
    // headers of an error status, say) would have Qt report a second error for the same reply. Once
    // refused, nothing more of the body is read.
    const auto refuse = [reply, refused] {
        *refused = true;
        QMetaObject::invokeMethod(
            reply,
            [reply] {
                if (reply->isRunning())
                    reply->abort();
            },
            Qt::QueuedConnection);
    };

    connect(reply, &QNetworkReply::metaDataChanged, this, [reply, refused, refuse] {
        if (*refused)
            return;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid() || isRedirect(status.toInt()))
            return; // a redirect being followed: the final answer decides
        if (status.toInt() != 200) {
            refuse(); // its body cannot make it acceptable: no need to download it
            return;
        }
        // A declared length says enough, unless the body is compressed: the limit is on the body as
        // decoded, which the streaming count below checks.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
        if (length.isValid() && length.toLongLong() > maximumFaviconBytes &&
            (encoding.isEmpty() || encoding == "identity"))
            refuse();
    });
    connect(reply, &QNetworkReply::readyRead, this, [reply, body, refused, refuse] {
        if (*refused)
            return;
        body->append(reply->read(maximumFaviconBytes + 1 - body->size()));
        if (body->size() > maximumFaviconBytes)
            refuse();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, host, body, refused] {
        if (!*refused && reply->error() == QNetworkReply::NoError)
            body->append(reply->read(maximumFaviconBytes + 1 - body->size()));
        finish(reply, host, *body, *refused);
    });
    QTimer::singleShot(wholeTransferLimitMs, reply, [reply, refuse] {
        if (reply->isRunning())
            refuse();
    });
}

void FaviconLoader::finish(QNetworkReply* reply, const QString& host, const QByteArray& body, bool refused) {
    reply->deleteLater();
    std::optional<QImage> image;
    if (!refused && reply->error() == QNetworkReply::NoError &&
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200)
        image = decodeFavicon(body); // also refuses a body over the limit
    m_inflightHosts.remove(host);
    if (image)
        m_cache.insert(host, *image);
    else
        m_failedHosts.insert(host);
    Q_EMIT hostFinished(host);
}
