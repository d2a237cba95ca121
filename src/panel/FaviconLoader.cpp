#include "panel/FaviconLoader.h"

#include "panel/FaviconDecoder.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QThread>
#include <QThreadPool>
#include <QUrl>

#include <mutex>

struct FaviconLoader::DecodeMailbox {
    std::mutex mutex;
    FaviconLoader* loader = nullptr;
};

FaviconLoader& FaviconLoader::shared() {
    // Owned by the application object, so it goes before Qt's network services are torn down.
    static FaviconLoader* const loader = new FaviconLoader(QCoreApplication::instance());
    return *loader;
}

FaviconLoader::FaviconLoader(QObject* parent) : FaviconLoader(FaviconReach(), nullptr, parent) {}

FaviconLoader::FaviconLoader(FaviconReach reach, QThreadPool* decoders, QObject* parent)
    : QObject(parent), m_reach(std::move(reach)),
      m_ownDecoders(decoders ? nullptr : std::make_unique<QThreadPool>()),
      m_decoders(decoders ? decoders : m_ownDecoders.get()), m_mailbox(std::make_shared<DecodeMailbox>()) {
    m_mailbox->loader = this;
    if (m_ownDecoders)
        m_ownDecoders->setMaxThreadCount(1);
}

FaviconLoader::~FaviconLoader() {
    {
        const std::lock_guard lock(m_mailbox->mutex);
        m_mailbox->loader = nullptr;
    }
    if (m_ownDecoders) {
        m_ownDecoders->clear();
        m_ownDecoders->waitForDone();
    }
    // A result posted before the mailbox closed goes with this object's pending events.
}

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
    auto* fetch = new FaviconFetch(*m_network, m_reach, this);
    connect(fetch, &FaviconFetch::succeeded, this, [this, fetch, host](const QByteArray& body) {
        fetch->deleteLater();
        decode(host, body);
    });
    connect(fetch, &FaviconFetch::failed, this, [this, fetch, host] {
        fetch->deleteLater();
        finish(host, std::nullopt);
    });
    fetch->start(url);
}

// A large icon takes a decoder tens of milliseconds (239 ms for a 2048 x 2048 PNG at full size),
// which the main thread spends painting instead; the host stays in flight until the result is back.
void FaviconLoader::decode(const QString& host, const QByteArray& body) {
    m_decoders->start([mailbox = m_mailbox, host, body] {
        const std::optional<QImage> image = decodeFavicon(body);
        const std::lock_guard lock(mailbox->mutex);
        if (FaviconLoader* const loader = mailbox->loader)
            QMetaObject::invokeMethod(
                loader, [loader, host, image] { loader->finish(host, image); }, Qt::QueuedConnection);
    });
}

void FaviconLoader::finish(const QString& host, const std::optional<QImage>& image) {
    m_inflightHosts.remove(host);
    if (image)
        m_cache.insert(host, *image);
    else
        m_failedHosts.insert(host);
    Q_EMIT hostFinished(host);
}
