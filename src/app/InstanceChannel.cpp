#include "app/InstanceChannel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A command is a word and a newline; anything longer is not ours.
constexpr qsizetype maximumCommandBytes = 64;

bool peerIsThisUser(const QLocalSocket& socket) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}

} // namespace

QString InstanceChannel::socketPath(const QString& dataFolder) {
    const QString beside = QDir(dataFolder).filePath(QStringLiteral(".socket"));
    if (QFile::encodeName(beside).size() < qsizetype(sizeof(sockaddr_un::sun_path)))
        return beside;
    const QByteArray hash = QCryptographicHash::hash(QFile::encodeName(QDir(dataFolder).absolutePath()),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(16);
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        runtime = QDir::tempPath();
    return QDir(runtime).filePath(QStringLiteral("vellumo-%1.socket").arg(QString::fromLatin1(hash)));
}

bool InstanceChannel::listen(const QString& path) {
    QLocalServer::removeServer(path);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(path)) {
        m_error = m_server.errorString();
        return false;
    }
    connect(&m_server, &QLocalServer::newConnection, this, &InstanceChannel::accept);
    return true;
}

void InstanceChannel::accept() {
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > maximumCommandBytes)
                    socket->abort();
                return;
            }
            const QByteArray command = socket->readLine(maximumCommandBytes).trimmed();
            const bool understood = onCommand && onCommand(command);
            socket->write(understood ? "ok\n" : "unknown\n");
            socket->disconnectFromServer();
        });
    }
}

bool InstanceChannel::send(const QString& path, const QByteArray& command, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(command + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.readLine().trimmed() == "ok";
}
