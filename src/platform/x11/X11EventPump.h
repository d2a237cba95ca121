#pragma once

// Internal to the X11 backend: only its .cpp files include this (and with it the xcb headers).

#include "platform/x11/Xcb.h"

#include <QSocketNotifier>

#include <functional>
#include <memory>

namespace x11 {

// Hands the events of a connection of our own to a handler on the thread that made the pump, from
// that thread's Qt event loop: a socket notifier wakes it when the server sends something.
class EventPump {
  public:
    using Handler = std::function<void(const xcb_generic_event_t& event)>;
    EventPump(std::shared_ptr<Connection> connection, Handler handler);

    // Handles every event xcb has read so far. Call it after waiting for a reply on the connection too:
    // the wait reads the events that came before the reply into xcb's queue, where the socket notifier
    // no longer sees them.
    void drain();

  private:
    std::shared_ptr<Connection> m_connection;
    Handler m_handler;
    QSocketNotifier m_notifier;
};

} // namespace x11
