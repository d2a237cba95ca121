#pragma once

#include "panel/FaviconFetch.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QSslConfiguration>
#include <QStringList>
#include <QTcpServer>

class QSslSocket;

// An HTTPS server on 127.0.0.1 for the favicon tests, with the self-signed certificate of
// icons.test, *.icons.test and 127.0.0.1 kept next to this file. Each path answers as set with
// `answer`; paths without an answer get 404. It notes every request and how many body bytes its
// sockets took before the client went away.
//
// Loaders reach it through `reach()`: a resolver of its own (no lookup leaves the machine) and every
// connection taken to its port.
class FaviconTestServer : public QTcpServer {
    Q_OBJECT

  public:
    struct Answer {
        enum class Body {
            Whole,   // `body` with its Content-Length
            Endless, // `declaredLength` bytes (with Content-Length), else 64 MiB (without), in 16 KiB pieces
            Never,   // reads the request and never answers
        };
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        Body kind = Body::Whole;
        qint64 declaredLength = -1;

        static Answer whole(int status, QByteArray body, QList<QPair<QByteArray, QByteArray>> headers = {}) {
            return {status, std::move(body), std::move(headers), Body::Whole, -1};
        }
        static Answer endless(qint64 declaredLength) { return {200, {}, {}, Body::Endless, declaredLength}; }
        static Answer never() { return {200, {}, {}, Body::Never, -1}; }
    };
    struct Request {
        QByteArray host; // the Host header
        QByteArray path;
    };

    explicit FaviconTestServer(QObject* parent = nullptr);

    void answer(const QByteArray& path, Answer answer) { m_answers.insert(path, std::move(answer)); }

    const QList<Request>& requests() const { return m_requests; }
    // Body bytes handed to the sockets for sending (after the headers), over all connections.
    qint64 bodyBytesSent() const { return m_bodyBytesSent; }
    // Connections open now (TLS handshakes included).
    int openConnections() const { return m_openConnections; }

    // The client side's TLS settings: the system's defaults, plus this server's certificate as trusted.
    static QSslConfiguration trustingConfiguration();

    // How a loader reaches this server. Every name resolves to 127.0.0.1 unless `resolve` says
    // otherwise, every connection goes to this server's port, and its certificate is trusted. With
    // `allowLoopbackServer`, 127.0.0.1 may be contacted besides what the loader's own rule
    // (isPublicAddress) allows; without it, that rule alone decides.
    FaviconReach reach(bool allowLoopbackServer = true);
    void resolve(const QString& name, QList<QHostAddress> addresses) {
        m_names.insert(name, std::move(addresses));
    }
    // The names the loaders looked up, in order.
    const QStringList& lookups() const { return m_lookups; }
    // Connections accepted, over the server's life.
    int connectionCount() const { return m_connectionCount; }

  protected:
    void incomingConnection(qintptr descriptor) override;

  private:
    void readRequest(QSslSocket* socket);
    void writeMore(QSslSocket* socket);

    QHash<QByteArray, Answer> m_answers;
    QList<Request> m_requests;
    qint64 m_bodyBytesSent = 0;
    int m_openConnections = 0;
    int m_connectionCount = 0;
    QHash<QString, QList<QHostAddress>> m_names;
    QStringList m_lookups;
};
