#include "app/support/LoopbackHttpServer.h"

#include <QHostAddress>

LoopbackHttpServer::LoopbackHttpServer(QObject* parent, quint16 port) : QObject(parent) {
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::accept);
    if (!m_server.listen(QHostAddress::LocalHost, port))
        qFatal("LoopbackHttpServer: cannot listen on 127.0.0.1");
}

QUrl LoopbackHttpServer::url(const QString& path) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
}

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
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
    }
}

void LoopbackHttpServer::readRequest(QTcpSocket* socket) {
    // GET requests have no body: the request ends at the blank line after the headers.
    // Bytes stay in the socket until the whole request is there.
    if (!socket->peek(socket->bytesAvailable()).contains("\r\n\r\n"))
        return;
    socket->readAll();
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
    socket->disconnectFromHost();
}
