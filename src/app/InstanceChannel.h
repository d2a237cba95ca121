#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// How a second launch talks to the running instance (`vellumo --toggle` from a desktop shortcut):
// a local socket beside the instance lock, in the user's private data folder, that takes one short
// command a connection. Only processes of the same user are heard. Main thread.
class InstanceChannel : public QObject {
    Q_OBJECT

  public:
    // The socket for the data folder that holds the lock: in the folder itself, or, when that path is
    // too long for a socket, in the runtime folder under a name made from it.
    static QString socketPath(const QString& dataFolder);

    // Listens at `path`, replacing a socket left by an instance that died (the caller holds the lock, so
    // no live instance uses it). False, with the reason in error(), when it cannot.
    bool listen(const QString& path);
    const QString& error() const { return m_error; }

    // Asks the instance listening at `path` to run `command`. True once it confirmed.
    static bool send(const QString& path, const QByteArray& command, int timeoutMs = 2000);

    // Told each command of a trusted peer: "toggle". Returns whether it was understood.
    std::function<bool(const QByteArray& command)> onCommand;

  private:
    void accept();

    QLocalServer m_server;
    QString m_error;
};
