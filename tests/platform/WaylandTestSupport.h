#pragma once

// Real clients in the private sway of scripts/with-wayland-session, for the Wayland tests.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace wltest {

// Waits until `condition` holds, running the event loop (and with it our Wayland connections) between
// looks; false when it still does not after `timeout`. The timeout only ends a wait that failed.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs `swaymsg ARGS...`; true when sway accepted the command.
bool swaymsg(const QStringList& arguments);

// Focuses the toplevel whose app_id is `appId`.
bool focus(const QString& appId);

// A client started in the session, killed (and waited for) when it goes out of scope.
class Client {
  public:
    Client(const QString& program, const QStringList& arguments, const QStringList& environment = {});
    ~Client();
    QProcess& process() { return m_process; }
    // Everything it has written to its standard output so far.
    QString output();

  private:
    QProcess m_process;
    QByteArray m_output;
};

// Whether sway's tree holds a toplevel with this app_id (it has mapped its window).
bool hasWindow(const QString& appId);

// foot with the given app_id, its terminal in raw mode running `cat > file`: every byte the window
// gets (typed or pasted) lands in the file at once. Ready once the file exists (stty has run) and the
// window is mapped.
class KeySink {
  public:
    explicit KeySink(const QString& appId);
    ~KeySink();
    bool waitReady();
    QByteArray received() const;

  private:
    QString m_appId;
    QString m_file;
    std::unique_ptr<Client> m_foot;
};

} // namespace wltest
