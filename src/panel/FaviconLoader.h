#pragma once

#include "panel/FaviconDecoder.h"
#include "panel/FaviconFetch.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

class QNetworkAccessManager;

// Website icons for link rows: one fetch of https://HOST/favicon.ico per host for the whole run, kept in
// memory; a host that failed once is not asked again. Only public sites are asked (FaviconFetch says
// how), and icons are decoded off the main thread. Main thread only; the transfer runs inside
// QNetworkAccessManager, lookups inside QHostInfo.
//
// Rows do not wait on a fetch of their own: a row asks with `icon()`, which answers from the cache at
// once and starts the host's one fetch if it is new; when that fetch (and its decode) ends,
// `hostFinished` tells every row of the host to ask again. A row that scrolls away therefore never
// marks its host failed, and rows built while the host is in flight get the icon as soon as it arrives.
class FaviconLoader : public QObject {
    Q_OBJECT

  public:
    // The application's loader (made on first use, lives until quit).
    static FaviconLoader& shared();

    // Turns a downloaded body into the icon kept, or nothing. Called on the loader's worker thread.
    using Decode = std::function<std::optional<QImage>(const QByteArray& body)>;

    explicit FaviconLoader(QObject* parent = nullptr);
    // `reach`: how sites are reached; `decode`: how bodies become icons.
    explicit FaviconLoader(FaviconReach reach, Decode decode = decodeFavicon, QObject* parent = nullptr);
    ~FaviconLoader() override;

    // The host of a link as copied: trimmed, "https://" put in front when there is no "://", parsed;
    // its host in percent-encoded form. Nothing when it does not parse or has no host.
    static std::optional<QString> hostOf(const QString& linkText);

    // The cached icon of the link's host, or nothing. A host seen for the first time starts its fetch.
    std::optional<QImage> icon(const QString& linkText);

    bool isCached(const QString& host) const { return m_cache.contains(host); }
    bool hasFailed(const QString& host) const { return m_failedHosts.contains(host); }
    bool isInFlight(const QString& host) const { return m_inflightHosts.contains(host); }
    // Hosts cached, failed or in flight.
    qsizetype knownHostCount() const {
        return m_cache.size() + m_failedHosts.size() + m_inflightHosts.size();
    }

  Q_SIGNALS:
    // The fetch for `host` ended: it is now cached or failed.
    void hostFinished(const QString& host);

  private:
    void fetch(const QString& host);
    void decode(const QString& host, const QByteArray& body);
    void decodeLoop();
    void deliverDecoded();
    void finish(const QString& host, const std::optional<QImage>& image);

    const FaviconReach m_reach;
    const Decode m_decode;

    // One worker, started by the first body and decoding one icon at a time, so that eight large
    // icons arriving together cost one decode's memory. Bodies and icons travel under m_mutex.
    std::thread m_worker;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::deque<std::pair<QString, QByteArray>> m_bodies;
    std::vector<std::pair<QString, std::optional<QImage>>> m_icons;

    // Made on the first fetch, so that a loader nobody asks never touches the network.
    QNetworkAccessManager* m_network = nullptr;
    QHash<QString, QImage> m_cache;
    QSet<QString> m_failedHosts;
    QSet<QString> m_inflightHosts;
};
