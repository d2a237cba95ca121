#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_interface;

class QSocketNotifier;

// One connection to the compositor of this session, shared by the backend's services that watch
// windows and type keys, and dispatched on the main thread: a QSocketNotifier on the display's socket
// reads and dispatches what arrives, so every listener runs on the main thread and nothing polls.
// The seat is bound at open(); each service binds the manager it needs itself, with its listener set
// before anything is dispatched (a manager that announces existing objects at once would otherwise
// announce them to nobody).
class WaylandConnection final : public QObject {
    Q_OBJECT

  public:
    // Null when $WAYLAND_DISPLAY is empty or the compositor cannot be reached (the library's default
    // wayland-0 is never tried: a session without WAYLAND_DISPLAY is not a Wayland session).
    static std::shared_ptr<WaylandConnection> open(const QString& display = QString());
    ~WaylandConnection() override;

    wl_display* display() const { return m_display; }
    // The first seat the compositor advertises; null without one.
    wl_seat* seat() const { return m_seat; }
    // Binds the first global of this interface at the version the compositor offers, at most
    // `maxVersion`; null when the compositor offers none (or only versions below `minVersion`).
    void* bind(const wl_interface* interface, uint32_t minVersion, uint32_t maxVersion);

    // Reads and dispatches, without waiting, whatever the compositor has sent so far: cheap enough for
    // every capture, and what keeps state built from events current when the event loop has not run
    // since they arrived.
    void dispatchPending();
    // Sends what is queued and waits until the compositor has answered everything sent before, with
    // every event it sent meanwhile dispatched. False once the connection has failed.
    bool roundtrip();
    // Sends what is queued without waiting. False once the connection has failed.
    bool flush();
    // Whether the connection has failed (the compositor went away, or a protocol error).
    bool hasError() const;

    // The registry's listener (public only for its table).
    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t version);
    static void globalRemove(void* data, wl_registry* registry, uint32_t name);

  private:
    WaylandConnection() = default;
    void onReadable();

    wl_display* m_display = nullptr;
    wl_registry* m_registry = nullptr;
    wl_seat* m_seat = nullptr;
    struct Global {
        uint32_t name;
        QString interface;
        uint32_t version;
    };
    QList<Global> m_globals;
    QSocketNotifier* m_notifier = nullptr;
};
