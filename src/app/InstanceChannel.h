#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <chrono>

// How a second launch talks to the running instance (`vellumo --toggle` from a desktop shortcut):
// a local socket beside the instance lock, in the user's private data folder, that takes one short
// command a connection. Only processes of the same user are heard. Main thread.
//
// It must keep working for the whole run, whatever its clients do. Each connection is closed a
// second after it was accepted, answered or not, and at most maximumConnections are open at once
// (one more is closed at once): QLocalServer closed itself and removed the socket when accept()
// failed, which 1,100 silent connections of one user brought about by exhausting the process's file
// descriptors (the usual limit is 1,024). Here a failed accept waits for a descriptor to be free,
// and a listener that breaks is made again.
class InstanceChannel : public QObject {
    Q_OBJECT

  public:
    static constexpr int maximumConnections = 16;
    static constexpr std::chrono::milliseconds connectionLifetime{1000};

    // `commands`: the commands this instance runs, answered "ok"; any other is answered "unknown" and
    // not reported. Known here rather than decided by a listener, because the sender waits for the
    // answer on the same connection.
    explicit InstanceChannel(QList<QByteArray> commands);
    // Closes the connections and removes the socket.
    ~InstanceChannel() override;
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    // The socket for the data folder that holds the lock: in the folder itself, or, when that path is
    // too long for a socket, in the runtime folder under a name made from it.
    static QString socketPath(const QString& dataFolder);

    // Listens at `path`, replacing a socket left by an instance that died (the caller holds the lock, so
    // no live instance uses it). False, with the reason in error(), when it cannot.
    bool listen(const QString& path);
    const QString& error() const { return m_error; }
    bool isListening() const { return m_listener >= 0; }
    // Connections open now.
    int connectionCount() const { return m_connections; }

    // What the instance listening at a socket made of one command.
    enum class Answer {
        ok,         // run
        unknown,    // not one of its commands
        noInstance, // no socket there, or nobody listening on it (left by an instance that died)
        turnedAway, // closed unanswered, or its queue of connections full: the command was not run
        noAnswer,   // sent, but not answered in time: it may still run
        notPrivate, // the socket or its folder is not the user's alone: nothing was sent
    };
    // One attempt, through plain system calls and without a Qt application object: a second launch
    // asks before it builds its own. Waits at most `timeout` in all.
    static Answer ask(const QString& path, const QByteArray& command, std::chrono::milliseconds timeout);

    // Asks the instance listening at `path` to run `command`. True once it confirmed. An instance not
    // listening yet, or that closes the connection unanswered (all its places taken), is asked again
    // until the timeout.
    static bool send(const QString& path, const QByteArray& command, int timeoutMs = 2000);

  Q_SIGNALS:
    // A trusted peer asked for one of the commands given at construction ("toggle").
    void commandReceived(const QByteArray& command);

  private:
    bool openListener();
    void closeListener();
    void acceptPending();
    void resumeAccepting();
    void serve(int fd);
    void waitAndRetry();

    QList<QByteArray> m_commands;
    QString m_path;
    QString m_error;
    int m_listener = -1;
    QSocketNotifier* m_notifier = nullptr;
    // Accepting again after running out of descriptors, or listening again after the listener broke.
    QTimer m_retry;
    int m_connections = 0;
    // Out of descriptors: said once, until accepting works again.
    bool m_starved = false;
};
