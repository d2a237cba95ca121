#include "windows/FeedbackRequest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSysInfo>
#include <QTimer>

namespace {

const QString loopbackHost = QStringLiteral("127.0.0.1");

bool isTransportFailure(QNetworkReply::NetworkError error) {
    // A redirect that we refused to follow, or one too many, is an answer from the server, not a failure
    // to reach it, although Qt files both among the connection errors.
    if (error == QNetworkReply::InsecureRedirectError || error == QNetworkReply::TooManyRedirectsError)
        return false;
    // Qt numbers its errors by layer: 1-99 the connection (refused, closed, time-out, TLS, cancelled
    // by the transfer time-out), 101-199 a proxy. The HTTP statuses and protocol errors come after.
    return (error >= QNetworkReply::ConnectionRefusedError && error <= QNetworkReply::UnknownNetworkError) ||
           (error >= QNetworkReply::ProxyConnectionRefusedError && error <= QNetworkReply::UnknownProxyError);
}

} // namespace

QByteArray FeedbackRequest::Payload::toJson() const {
    const QJsonObject object{
        {QStringLiteral("message"), message},
        {QStringLiteral("email"), email},
        {QStringLiteral("version"), version},
        {QStringLiteral("os"), os},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QUrl FeedbackRequest::endpointForHost(const QString& host) {
    if (host.isEmpty())
        return {};
    const bool loopback = host == loopbackHost || host.startsWith(loopbackHost + u':');
    const QString scheme = loopback ? QStringLiteral("http") : QStringLiteral("https");
    QUrl url(scheme + QStringLiteral("://") + host + QStringLiteral("/api/feedback"), QUrl::StrictMode);
    // A value such as "host/path" or "user@host" parses, but names something other than a host.
    if (!url.isValid() || url.host().isEmpty() || url.path() != QStringLiteral("/api/feedback") ||
        !url.userInfo().isEmpty())
        return {};
    return url;
}

bool FeedbackRequest::isPermittedEndpoint(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QStringLiteral("https"))
        return true;
    return url.scheme() == QStringLiteral("http") && url.host() == loopbackHost;
}

QString FeedbackRequest::operatingSystemDescription() {
    QString kernel = QSysInfo::kernelType();
    if (!kernel.isEmpty())
        kernel[0] = kernel[0].toUpper(); // "linux" reads "Linux"
    kernel += u' ' + QSysInfo::kernelVersion();
    const QString product = QSysInfo::prettyProductName();
    // Without os-release, Qt's pretty name is already the kernel's name and version.
    if (product.isEmpty() || product.contains(QSysInfo::kernelVersion()))
        return product.isEmpty() ? kernel : product;
    return product + QStringLiteral(", ") + kernel;
}

FeedbackRequest::FeedbackRequest(QNetworkAccessManager& network) : QObject(&network) {}

FeedbackRequest* FeedbackRequest::start(QNetworkAccessManager& network, const QUrl& endpoint,
                                        const Payload& payload) {
    auto* request = new FeedbackRequest(network);
    if (!isPermittedEndpoint(endpoint)) {
        // Reported like a connection that failed: to the user there is simply no server to reach.
        QTimer::singleShot(0, request, [request] { request->report(Outcome::Unreachable); });
        return request;
    }

    QNetworkRequest http(endpoint);
    http.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    http.setTransferTimeout(transferTimeoutMs);
    // A redirect may move the request within the same origin, never to another host or to plain http.
    http.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    http.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

    request->m_reply = network.post(http, payload.toJson());
    QNetworkReply* reply = request->m_reply;
    reply->setParent(request);
    // The answer's body means nothing to us; dropping it as it comes keeps Qt from buffering it.
    connect(reply, &QNetworkReply::readyRead, request, [reply] { reply->skip(reply->bytesAvailable()); });
    connect(reply, &QNetworkReply::finished, request, &FeedbackRequest::replyFinished);
    return request;
}

void FeedbackRequest::replyFinished() {
    const QNetworkReply::NetworkError error = m_reply->error();
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt reports an HTTP error status as an error too: only a failure below HTTP, or an error that comes
    // without any status, means that the server was not reached. A reply that ends cleanly without a
    // status is no HTTP answer, so it cannot be a success either.
    if (isTransportFailure(error) || (!status.isValid() && error != QNetworkReply::NoError))
        report(Outcome::Unreachable);
    else if (status.isValid() && status.toInt() >= 200 && status.toInt() <= 299)
        report(Outcome::Sent);
    else
        report(Outcome::Rejected);
}

void FeedbackRequest::report(Outcome outcome) {
    Q_EMIT finished(outcome);
    deleteLater();
}
