/*
 * Answers HTTP requests on the loopback interface from a response prepared in advance. Each
 * accepted socket reports its data to readRequest, which waits for a complete request, records it
 * and then either replies and closes or stays silent. The prepared status, body and headers are
 * shared by all connections and read only when a request is complete, so a change applies to
 * requests still arriving.
 */
#include "app/support/LoopbackHttpServer.h"

#include <QHostAddress>

LoopbackHttpServer::LoopbackHttpServer(QObject* parent, quint16 port) : QObject(parent) {
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::accept);
    if (!m_server.listen(QHostAddress::LocalHost, port))
        qFatal("LoopbackHttpServer: cannot listen on 127.0.0.1");
}

QUrl LoopbackHttpServer::url(const QString& path) const {
    // The path is filled in last, so a "%1" inside it is left alone.
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
}

// The response stays in force until the next call, and setting one also ends hanging.
void LoopbackHttpServer::respond(int status, QByteArray body, QList<QPair<QByteArray, QByteArray>> headers) {
    m_status = status;
    m_body = std::move(body);
    m_headers = std::move(headers);
    m_hanging = false;
}

void LoopbackHttpServer::hang() {
    m_hanging = true;
}

void LoopbackHttpServer::accept() {
    // One signal may stand for several waiting connections, so the queue is emptied until it gives
    // null.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
    }
}

QByteArray LoopbackHttpServer::Request::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

void LoopbackHttpServer::readRequest(QTcpSocket* socket) {
    // The head ends at the blank line after the headers; a body follows when Content-Length says so.
    // Bytes stay in the socket until the whole request is there.
    const QByteArray available = socket->peek(socket->bytesAvailable());
    const qsizetype headEnd = available.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return;
    Request request;
    // Splitting at the line feed leaves a carriage return on the lines, which trimmed() removes.
    const QList<QByteArray> lines = available.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    // Without the header this is 0, as an empty value converts to 0.
    const qsizetype bodySize = request.header("Content-Length").toLongLong();
    // With headEnd 50 and a body of 10, 64 bytes are needed; until then the next readyRead parses
    // from the start again.
    if (available.size() < headEnd + 4 + bodySize)
        return;
    request.body = available.mid(headEnd + 4, bodySize);
    // Takes the peeked request out of the socket, so that later data is not parsed together with
    // it.
    socket->readAll();
    m_lastRequest = std::move(request);
    ++m_requestCount;
    if (m_hanging)
        return;

    QByteArray response = "HTTP/1.1 " + QByteArray::number(m_status) + " Test\r\n";
    response += "Content-Type: application/json\r\n";
    response += "Content-Length: " + QByteArray::number(m_body.size()) + "\r\n";
    for (const auto& [name, value] : m_headers)
        response += name + ": " + value + "\r\n";
    response += "Connection: close\r\n\r\n";
    response += m_body;
    socket->write(response);
    // Closes only after the pending response has been written; the disconnected signal then
    // deletes the socket.
    socket->disconnectFromHost();
}
