#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// Website icons for link rows: one fetch of https://HOST/favicon.ico per host for the whole run, kept in
// memory; a host that failed once is not asked again. Main thread only; the transfer itself runs inside
// QNetworkAccessManager.
//
// Rows do not wait on a fetch of their own: a row asks with `icon()`, which answers from the cache at
// once and starts the host's one fetch if it is new; when that fetch ends, `hostFinished` tells every
// row of the host to ask again. A row that scrolls away therefore never marks its host failed, and rows
// built while the host is in flight get the icon as soon as it arrives.
class FaviconLoader : public QObject {
    Q_OBJECT

  public:
    // The application's loader (made on first use, lives until quit).
    static FaviconLoader& shared();

    explicit FaviconLoader(QObject* parent = nullptr);
    ~FaviconLoader() override;

    // The host of a link as copied: trimmed, "https://" put in front when there is no "://", parsed;
    // its host in percent-encoded form. Nothing when it does not parse or has no host.
    static std::optional<QString> hostOf(const QString& linkText);

    // The cached icon of the link's host, or nothing. A host seen for the first time starts its fetch.
    std::optional<QImage> icon(const QString& linkText);

    bool isCached(const QString& host) const { return m_cache.contains(host); }
    bool hasFailed(const QString& host) const { return m_failedHosts.contains(host); }
    bool isInFlight(const QString& host) const { return m_inflightHosts.contains(host); }

  Q_SIGNALS:
    // The fetch for `host` ended: it is now cached or failed.
    void hostFinished(const QString& host);

  private:
    // Test-only wiring (network manager, addresses, trusted certificate) is reached through a friend
    // declared in the implementation's test support, not through public setters.
    friend class FaviconLoaderTestAccess;

    void fetch(const QString& host);
    void finish(QNetworkReply* reply, const QString& host, const QByteArray& body, bool refused);

    // Made on the first fetch, so that a loader nobody asks never touches the network.
    QNetworkAccessManager* m_network = nullptr;
    QHash<QString, QImage> m_cache;
    QSet<QString> m_failedHosts;
    QSet<QString> m_inflightHosts;
};
