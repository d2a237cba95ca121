#include "app/InstanceChannel.h"

#include "model/Logging.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A command is a word and a newline; anything longer is not ours.
constexpr qsizetype maximumCommandBytes = 64;
// How soon to try again to accept without free descriptors, or to listen after the listener broke.
constexpr std::chrono::milliseconds retryInterval = 200ms;
// Connections taken each time the listener is ready, at most.
constexpr int acceptsPerRound = 64;
// Between a sender's attempts while the instance turns it away (or is not listening yet).
constexpr std::chrono::milliseconds sendRetryInterval = 50ms;

bool peerIsThisUser(int fd) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}

bool isSocket(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISSOCK(st.st_mode);
}

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

InstanceChannel::InstanceChannel(QList<QByteArray> commands) : m_commands(std::move(commands)) {
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &InstanceChannel::resumeAccepting);
}

// The two functions below run while the process may have no free descriptor. UndefinedBehavior-
// Sanitizer's check of an object's dynamic type then reports every valid object as invalid: it asks
// whether the memory can be read through a pipe it cannot open. So that check is left out of them
// (the objects are ours and alive); everything else stays checked.
#if defined(__GNUC__)
#define VELLUMO_NO_VPTR_CHECK __attribute__((no_sanitize("vptr")))
#else
#define VELLUMO_NO_VPTR_CHECK
#endif

VELLUMO_NO_VPTR_CHECK void InstanceChannel::resumeAccepting() {
    if (m_listener < 0) {
        if (!openListener())
            m_retry.start(retryInterval);
        return;
    }
    m_notifier->setEnabled(true);
    acceptPending();
}

InstanceChannel::~InstanceChannel() {
    const bool listening = m_listener >= 0;
    closeListener();
    const QByteArray native = QFile::encodeName(m_path);
    if (listening && isSocket(native))
        ::unlink(native.constData());
}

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
    closeListener();
    m_path = path;
    return openListener();
}

bool InstanceChannel::openListener() {
    const QByteArray native = QFile::encodeName(m_path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (native.isEmpty() || native.size() >= qsizetype(sizeof address.sun_path)) {
        m_error = QStringLiteral("%1 is too long for a socket").arg(m_path);
        return false;
    }
    std::memcpy(address.sun_path, native.constData(), std::size_t(native.size()));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        m_error = QStringLiteral("cannot make a socket: %1").arg(systemError(errno));
        return false;
    }
    // A socket left by an instance that died; anything else under the name is not ours and makes the
    // bind fail.
    if (isSocket(native))
        ::unlink(native.constData());
    // The folder is the user's alone already, and every peer's user is checked: the mode is a third
    // fence, for the runtime-folder fallback.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(native.constData(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        m_error = QStringLiteral("cannot listen at %1: %2").arg(m_path, systemError(errno));
        ::close(fd);
        return false;
    }
    m_listener = fd;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InstanceChannel::acceptPending);
    m_error.clear();
    return true;
}

void InstanceChannel::closeListener() {
    m_retry.stop();
    if (m_notifier) {
        // Later: this may run inside the notifier's own signal.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_listener >= 0)
        ::close(m_listener);
    m_listener = -1;
}

VELLUMO_NO_VPTR_CHECK void InstanceChannel::acceptPending() {
    // A bounded round, so that a client that keeps connecting cannot hold the main thread here; the
    // notifier fires again for the rest.
    for (int round = 0; round < acceptsPerRound && m_listener >= 0; ++round) {
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            if (m_connections >= maximumConnections || !peerIsThisUser(fd))
                ::close(fd);
            else
                serve(fd);
            continue;
        }
        const int error = errno;
        switch (error) {
        case EINTR:
        case ECONNABORTED: // the peer gave up while waiting
            continue;
        case EAGAIN:
            m_starved = false;
            return;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            // The connection stays queued: it is taken once a descriptor is free (ours close within a
            // second). Looking again at once would spin.
            if (!m_starved)
                qCWarning(lcInstance, "cannot accept a connection for now: %s", std::strerror(error));
            m_starved = true;
            m_notifier->setEnabled(false);
            m_retry.start(retryInterval);
            return;
        default:
            qCWarning(lcInstance, "the channel of vellumo --toggle broke (%s); listening again",
                      std::strerror(error));
            closeListener();
            if (!openListener()) {
                qCWarning(lcInstance, "%s", qPrintable(m_error));
                m_retry.start(retryInterval);
            }
            return;
        }
    }
}

void InstanceChannel::serve(int fd) {
    auto* socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        ::close(fd);
        delete socket;
        return;
    }
    ++m_connections;
    connect(socket, &QObject::destroyed, this, [this] { --m_connections; });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // Answered or not, a connection holds a descriptor and a place for a second at most.
    QTimer::singleShot(connectionLifetime, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > maximumCommandBytes) {
                socket->abort();
                socket->deleteLater();
            }
            return;
        }
        const QByteArray command = socket->readLine(maximumCommandBytes).trimmed();
        const bool understood = m_commands.contains(command);
        // Answered first, and written out now rather than when the event loop next runs: the sender
        // (a shortcut's `vellumo --toggle`) has nothing to wait for, and showing the panel, which the
        // command runs next, takes until its first frame is painted.
        socket->write(understood ? "ok\n" : "unknown\n");
        socket->flush();
        socket->disconnectFromServer();
        if (understood)
            Q_EMIT commandReceived(command);
    });
}

InstanceChannel::Answer InstanceChannel::ask(const QString& path, const QByteArray& command,
                                             std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + timeout;
    const auto remainingMs = [deadline] {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        return int(std::max<std::chrono::milliseconds::rep>(0, left.count()));
    };

    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (native.isEmpty() || native.size() >= qsizetype(sizeof address.sun_path))
        return Answer::noInstance; // never listened at: listen() refuses such a path
    std::memcpy(address.sun_path, native.constData(), std::size_t(native.size()));

    // The instance made its folder private and the socket 0600; whoever could put a socket of their
    // own there instead could also tell us "ok" and keep the command from running. The same folder
    // checks as the start's (owner; not writable by others), and the socket must be the user's.
    struct stat socketStat {};
    if (::lstat(native.constData(), &socketStat) != 0)
        return Answer::noInstance;
    const qsizetype slash = native.lastIndexOf('/');
    struct stat folderStat {};
    const QByteArray folder = slash > 0 ? native.left(slash) : QByteArray(slash == 0 ? "/" : ".");
    if (!S_ISSOCK(socketStat.st_mode) || socketStat.st_uid != ::geteuid() ||
        ::stat(folder.constData(), &folderStat) != 0 || folderStat.st_uid != ::geteuid() ||
        (folderStat.st_mode & 022) != 0)
        return Answer::notPrivate;

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return Answer::noInstance;
    const auto finish = [fd](Answer answer) {
        ::close(fd);
        return answer;
    };
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        switch (errno) {
        case EAGAIN: // the listener's queue is full (Linux does not wait on a non-blocking socket)
            return finish(Answer::turnedAway);
        case EINPROGRESS: {
            pollfd entry{fd, POLLOUT, 0};
            int error = 0;
            socklen_t length = sizeof error;
            if (::poll(&entry, 1, remainingMs()) != 1 ||
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
                return finish(Answer::turnedAway);
            break;
        }
        default: // ECONNREFUSED: a socket nobody listens on; ENOENT: gone meanwhile
            return finish(Answer::noInstance);
        }
    }

    // A few bytes into an empty socket buffer: written whole or not at all. MSG_NOSIGNAL: an instance
    // that closed the connection at once must not end this process with SIGPIPE.
    const QByteArray line = command + '\n';
    if (::send(fd, line.constData(), std::size_t(line.size()), MSG_NOSIGNAL) != line.size())
        return finish(Answer::turnedAway);

    // The answer is a word and a newline; more than a command's length is not an answer.
    char answer[maximumCommandBytes];
    std::size_t received = 0;
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, remainingMs());
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready != 1)
            return finish(Answer::noAnswer);
        const ssize_t n = ::recv(fd, answer + received, sizeof answer - received, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) // closed before a whole line: every place was taken, and the command was not run
            return finish(Answer::turnedAway);
        received += std::size_t(n);
        const std::string_view text(answer, received);
        if (const std::size_t end = text.find('\n'); end != std::string_view::npos)
            return finish(text.substr(0, end) == "ok" ? Answer::ok : Answer::unknown);
        if (received == sizeof answer)
            return finish(Answer::unknown);
    }
}

bool InstanceChannel::send(const QString& path, const QByteArray& command, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        switch (ask(path, command, std::max(left, std::chrono::milliseconds(0)))) {
        case Answer::ok:
            return true;
        case Answer::unknown:
        case Answer::noAnswer:   // asking again could run it twice
        case Answer::notPrivate: // it will not become ours by waiting
            return false;
        case Answer::noInstance: // not listening yet: an instance still starting
        case Answer::turnedAway:
            break;
        }
        if (deadline - Clock::now() <= sendRetryInterval)
            return false;
        // A second launch that has nothing else to do until the instance answers.
        std::this_thread::sleep_for(sendRetryInterval);
    }
}
