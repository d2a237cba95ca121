#include "panel/FaviconLoader.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QThread>
#include <QUrl>

FaviconLoader& FaviconLoader::shared() {
    // Owned by the application object, so it goes before Qt's network services are torn down.
    static FaviconLoader* const loader = new FaviconLoader(QCoreApplication::instance());
    return *loader;
}

FaviconLoader::FaviconLoader(QObject* parent) : FaviconLoader(FaviconReach(), decodeFavicon, parent) {}

FaviconLoader::FaviconLoader(FaviconReach reach, Decode decode, QObject* parent)
    : QObject(parent), m_reach(std::move(reach)), m_decode(std::move(decode)) {}

FaviconLoader::~FaviconLoader() {
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
        m_bodies.clear();
    }
    m_wake.notify_all();
    if (m_worker.joinable())
        m_worker.join(); // after the decode under way, if any
    // Icons announced but not delivered go with this object's pending events.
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
// which the main thread spends painting instead; the host stays in flight until the icon is back.
void FaviconLoader::decode(const QString& host, const QByteArray& body) {
    {
        const std::lock_guard lock(m_mutex);
        m_bodies.emplace_back(host, body);
        if (!m_worker.joinable())
            m_worker = std::thread([this] { decodeLoop(); });
    }
    m_wake.notify_one();
}

void FaviconLoader::decodeLoop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_bodies.empty(); });
        if (m_stop)
            return;
        auto [host, body] = std::move(m_bodies.front());
        m_bodies.pop_front();
        lock.unlock();

        std::optional<QImage> icon = m_decode(body);
        body = QByteArray();

        lock.lock();
        m_icons.emplace_back(std::move(host), std::move(icon));
        if (m_icons.size() == 1)
            QMetaObject::invokeMethod(this, &FaviconLoader::deliverDecoded, Qt::QueuedConnection);
    }
}

void FaviconLoader::deliverDecoded() {
    std::vector<std::pair<QString, std::optional<QImage>>> icons;
    {
        const std::lock_guard lock(m_mutex);
        icons.swap(m_icons);
    }
    for (const auto& [host, icon] : icons)
        finish(host, icon);
}

void FaviconLoader::finish(const QString& host, const std::optional<QImage>& image) {
    m_inflightHosts.remove(host);
    if (image)
        m_cache.insert(host, *image);
    else
        m_failedHosts.insert(host);
    Q_EMIT hostFinished(host);
}
