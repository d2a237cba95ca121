#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QSslConfiguration>
#include <QTcpServer>

class FaviconLoader;
class QSslSocket;

// An HTTPS server on 127.0.0.1 for the favicon tests, with the self-signed certificate of
// icons.test, *.icons.test and 127.0.0.1 kept next to this file. Each path answers as set with
// `answer`; paths without an answer get 404. It notes every request and how many body bytes its
// sockets took before the client went away.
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

  protected:
    void incomingConnection(qintptr descriptor) override;

  private:
    void readRequest(QSslSocket* socket);
    void writeMore(QSslSocket* socket);

    QHash<QByteArray, Answer> m_answers;
    QList<Request> m_requests;
    qint64 m_bodyBytesSent = 0;
    int m_openConnections = 0;
};

// A network manager that takes every request for https://HOST/... to the test server on 127.0.0.1,
// keeping HOST in the Host header and as the name the certificate must carry, and that trusts the
// server's certificate. It notes the addresses it was asked for before taking them there.
class FaviconTestNetwork : public QNetworkAccessManager {
    Q_OBJECT

  public:
    FaviconTestNetwork(quint16 port, QObject* parent = nullptr);

    const QList<QUrl>& requestedUrls() const { return m_requestedUrls; }

  protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request,
                                 QIODevice* outgoingData) override;

  private:
    quint16 m_port;
    QSslConfiguration m_tls;
    QList<QUrl> m_requestedUrls;
};

// The loader's test wiring: its network manager is replaced before it fetches anything.
class FaviconLoaderTestAccess {
  public:
    static void useNetwork(FaviconLoader& loader, QNetworkAccessManager* network);
    // Hosts cached, failed or in flight.
    static qsizetype entryCount(const FaviconLoader& loader);
};
