#pragma once

#include "panel/FaviconFetch.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QThreadPool;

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

    explicit FaviconLoader(QObject* parent = nullptr);
    // `reach`: how sites are reached; `decoders`: where icons are decoded, one thread of the loader's
    // own when null (so that several large icons are decoded one after another, not all at once).
    FaviconLoader(FaviconReach reach, QThreadPool* decoders, QObject* parent = nullptr);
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
    struct DecodeMailbox;

    void fetch(const QString& host);
    void decode(const QString& host, const QByteArray& body);
    void finish(const QString& host, const std::optional<QImage>& image);

    const FaviconReach m_reach;
    std::unique_ptr<QThreadPool> m_ownDecoders;
    QThreadPool* const m_decoders;
    // Where decodes post their results; emptied when the loader goes, so that a decode still
    // running in a pool that outlives it posts nothing.
    const std::shared_ptr<DecodeMailbox> m_mailbox;
    // Made on the first fetch, so that a loader nobody asks never touches the network.
    QNetworkAccessManager* m_network = nullptr;
    QHash<QString, QImage> m_cache;
    QSet<QString> m_failedHosts;
    QSet<QString> m_inflightHosts;
};
