#pragma once

#include "panel/FaviconAddressPolicy.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// How website icons reach their sites. The defaults are the application's: names are looked up in
// the system's resolver, only public addresses are contacted, on the port the address names (443),
// with the system's trusted certificates. Tests bring their loopback server within reach by
// replacing them.
struct FaviconReach {
    using Addresses = std::function<void(const QList<QHostAddress>& addresses)>;
    using LookUp = std::function<void(const QString& host, QObject* context, Addresses done)>;

    // The system resolver, off the main thread (QHostInfo).
    static void lookUpInSystemResolver(const QString& host, QObject* context, Addresses done);

    // Looks a host name up and calls `done` with its addresses (none when it does not resolve): later,
    // on `context`'s thread, and not at all once `context` is gone.
    LookUp lookUp = lookUpInSystemResolver;
    // Whether an address a name resolved to may be contacted.
    std::function<bool(const QHostAddress&)> mayContact = isPublicAddress;
    // The port connected to in place of the address's own; 0 keeps the address's.
    quint16 port = 0;
    // TLS settings in place of Qt's defaults. Left empty so that a loader nobody asks never loads
    // the TLS backend.
    std::optional<QSslConfiguration> tls;
};

// One host's icon download, from its first request to its last redirect. The link's host and the
// host of every redirect must be a public name (isPublicHostName); each is looked up, every address
// it has must be one the reach may contact, and the connection goes to the address checked: the
// request names that address and carries the site's name in its Host header and as the name the
// certificate must show, so a second DNS answer (a rebinding) cannot send it elsewhere.
//
// Ends exactly once, with `succeeded` (the body of a 200 answer, at most maximumFaviconBytes) or
// `failed`; the owner deletes it then. Main thread only.
class FaviconFetch : public QObject {
    Q_OBJECT

  public:
    FaviconFetch(QNetworkAccessManager& network, const FaviconReach& reach, QObject* parent = nullptr);

    void start(const QUrl& url);

  Q_SIGNALS:
    void succeeded(const QByteArray& body);
    void failed();

  private:
    void visit(const QUrl& url);
    void connectTo(const QList<QHostAddress>& addresses);
    void readAnswer();
    void endHop();
    void refuse();
    void fail();

    QNetworkAccessManager& m_network;
    const FaviconReach& m_reach;
    QUrl m_url; // the address as the site names it, never as resolved
    int m_redirects = 0;
    QNetworkReply* m_reply = nullptr;
    QByteArray m_body;
    bool m_refused = false;
    bool m_ended = false;
};
