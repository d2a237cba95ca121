#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

// A minimal HTTP/1.1 server on 127.0.0.1 for tests: every request gets the response set last, sent
// whole with "Connection: close", or no answer at all while hanging. It counts the requests it saw and
// keeps the last one.
class LoopbackHttpServer : public QObject {
    Q_OBJECT

  public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QList<QPair<QByteArray, QByteArray>> headers; // as sent, names in the sender's case
        QByteArray body;

        // The value of the first header of this name, in any case; empty when there is none.
        QByteArray header(const QByteArray& name) const;
    };

    // Port 0: any free port.
    explicit LoopbackHttpServer(QObject* parent = nullptr, quint16 port = 0);

    // http://127.0.0.1:<port><path>
    QUrl url(const QString& path = QStringLiteral("/feed.json")) const;

    void respond(int status, QByteArray body, QList<QPair<QByteArray, QByteArray>> headers = {});
    // Accept connections and read requests, never answer.
    void hang();

    int requestCount() const { return m_requestCount; }
    const Request& lastRequest() const { return m_lastRequest; }

  private:
    void accept();
    void readRequest(QTcpSocket* socket);

    QTcpServer m_server;
    int m_status = 200;
    QByteArray m_body;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    bool m_hanging = false;
    int m_requestCount = 0;
    Request m_lastRequest;
};
