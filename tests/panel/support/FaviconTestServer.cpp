/*
 * A local HTTPS server that records requests and plays back prepared answers by path. A connection
 * goes through incomingConnection(), which sets up TLS, then readRequest(), which answers one
 * request, and for bodies sent in pieces through writeMore() until the length is reached or the
 * client closes. reach() supplies the matching client side: name lookup, port and certificates
 * that lead a client here.
 */
#include "panel/support/FaviconTestServer.h"

#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

namespace {

// Size of one write of an endless body. writeMore() stops adding pieces once four of them, 64 KiB,
// are waiting.
constexpr qint64 pieceBytes = 16 * 1024;
// An endless body without a declared length ends after this many bytes all the same.
constexpr qint64 endlessBytes = 64 * 1024 * 1024;

// A missing file ends the process with its name, instead of surfacing later as a puzzling TLS
// failure.
QByteArray readSupportFile(const char* name) {
    QFile file(QStringLiteral(VELLUMO_FAVICON_TEST_SUPPORT_DIR "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("FaviconTestServer: cannot read %s", name);
    return file.readAll();
}

// The same certificate is presented by the server and added as an authority for the client, which
// is why the handshake succeeds.
QSslCertificate certificate() {
    return QSslCertificate(readSupportFile("icons-test.crt"), QSsl::Pem);
}

QByteArray reasonFor(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 404:
        return "Not Found";
    default:
        return "Test";
    }
}

} // namespace

FaviconTestServer::FaviconTestServer(QObject* parent) : QTcpServer(parent) {
    // No port is given, so the system picks a free one; clients learn it through reach().
    if (!listen(QHostAddress::LocalHost))
        qFatal("FaviconTestServer: cannot listen on 127.0.0.1");
}

QSslConfiguration FaviconTestServer::trustingConfiguration() {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Added to a copy, so the default configuration of the process stays as it is.
    tls.addCaCertificate(certificate());
    return tls;
}

void FaviconTestServer::incomingConnection(qintptr descriptor) {
    auto* socket = new QSslSocket(this);
    // On failure the socket is deleted before it is counted, so the counters include only
    // connections that were taken over.
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // This counter falls again on disconnect, while m_connectionCount only grows.
    ++m_openConnections;
    ++m_connectionCount;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificate());
    tls.setPrivateKey(QSslKey(readSupportFile("icons-test.key"), QSsl::Ec, QSsl::Pem));
    // The server does not ask the client for a certificate.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->setSslConfiguration(tls);
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { readRequest(socket); });
    connect(socket, &QSslSocket::disconnected, this, [this, socket] {
        --m_openConnections;
        // Deleted later because the socket is still emitting the signal that runs this code.
        socket->deleteLater();
    });
    // Comes last: the certificate, the key and the handlers must be in place before the handshake
    // begins.
    socket->startServerEncryption();
}

void FaviconTestServer::readRequest(QSslSocket* socket) {
    // A connection gets one answer; anything the client sends afterwards is ignored.
    if (socket->property("answered").toBool())
        return;
    // GET requests have no body: the request ends at the blank line after the headers.
    const QByteArray head = socket->peek(socket->bytesAvailable());
    if (!head.contains("\r\n\r\n"))
        return;
    socket->readAll();
    socket->setProperty("answered", true);

    Request request;
    const QList<QByteArray> lines = head.left(head.indexOf("\r\n\r\n")).split('\n');
    // The second word of the request line: "GET /favicon.ico HTTP/1.1" gives "/favicon.ico".
    // value() yields an empty path when the line is too short.
    request.path = lines.value(0).split(' ').value(1);
    for (const QByteArray& line : lines) {
        // Header names are matched without regard to case. trimmed() also removes the carriage
        // return that splitting at line feeds leaves behind.
        if (line.toLower().startsWith("host:"))
            request.host = line.mid(5).trimmed();
    }
    // Recorded before the answer is chosen, so requests that get a 404 or no reply are listed too.
    m_requests.append(request);

    const auto found = m_answers.constFind(request.path);
    const Answer answer = found != m_answers.cend() ? *found : Answer::whole(404, "not here");
    // The connection stays open without a byte sent, so the client has to give up by itself.
    if (answer.kind == Answer::Body::Never)
        return;

    QByteArray response =
        "HTTP/1.1 " + QByteArray::number(answer.status) + " " + reasonFor(answer.status) + "\r\n";
    // A whole body states its true length, any other only the length it was told to declare.
    // Without one, the end of the connection marks the end of the body.
    if (answer.kind == Answer::Body::Whole)
        response += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    else if (answer.declaredLength >= 0)
        response += "Content-Length: " + QByteArray::number(answer.declaredLength) + "\r\n";
    for (const auto& [name, value] : answer.headers)
        response += name + ": " + value + "\r\n";
    response += "Connection: close\r\n\r\n";

    if (answer.kind == Answer::Body::Whole) {
        response += answer.body;
        socket->write(response);
        // Pending data is still written before the connection closes.
        socket->disconnectFromHost();
        return;
    }
    // Endless: the headers, then pieces written only as the encrypted ones leave, so that what was
    // handed over is what the client let through before it closed (give or take the few pieces
    // waiting in this socket).
    const qint64 length = answer.declaredLength >= 0 ? answer.declaredLength : endlessBytes;
    // The remaining length is kept on the socket, so several connections can be served at once
    // without mixing their progress.
    socket->setProperty("bodyLeft", length);
    connect(socket, &QSslSocket::encryptedBytesWritten, this, [this, socket] { writeMore(socket); });
    socket->write(response);
    // Starts the first pieces directly; after that, encryptedBytesWritten keeps calling as data
    // leaves.
    writeMore(socket);
}

void FaviconTestServer::writeMore(QSslSocket* socket) {
    qint64 left = socket->property("bodyLeft").toLongLong();
    // Both the plain and the encrypted queue count towards the limit. A client that stops reading
    // therefore stops the loop, and one that closes ends it through the state check.
    while (left > 0 && socket->state() == QAbstractSocket::ConnectedState &&
           socket->bytesToWrite() + socket->encryptedBytesToWrite() < 4 * pieceBytes) {
        // The last piece may be shorter: a declared length of 20000 goes out as 16384 and then
        // 3616 bytes.
        const qint64 piece = std::min(left, pieceBytes);
        socket->write(QByteArray(piece, 'x'));
        m_bodyBytesSent += piece;
        left -= piece;
    }
    socket->setProperty("bodyLeft", left);
    if (left == 0)
        socket->disconnectFromHost();
}

FaviconReach FaviconTestServer::reach(bool allowLoopbackServer) {
    FaviconReach reach;
    // The function captures this server, so the server must outlive the reach and its copies.
    reach.lookUp = [this](const QString& host, QObject* context, FaviconReach::Addresses done) {
        m_lookups.append(host);
        // A name without an entry of its own resolves to the local address, where this server
        // listens.
        const QList<QHostAddress> addresses = m_names.value(host, {QHostAddress(QHostAddress::LocalHost)});
        // Queued, so the answer arrives from the event loop after lookUp has returned, and is
        // dropped if the context is destroyed first.
        QMetaObject::invokeMethod(
            context, [done = std::move(done), addresses] { done(addresses); }, Qt::QueuedConnection);
    };
    // Without the flag mayContact keeps its default, so a test can also see how the client treats
    // a loopback address by itself.
    if (allowLoopbackServer)
        reach.mayContact = [](const QHostAddress& address) {
            return address == QHostAddress(QHostAddress::LocalHost) || isPublicAddress(address);
        };
    reach.port = serverPort();
    reach.tls = trustingConfiguration();
    return reach;
}
