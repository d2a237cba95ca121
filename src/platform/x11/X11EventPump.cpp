#include "platform/x11/X11EventPump.h"

namespace x11 {

EventPump::EventPump(std::shared_ptr<Connection> connection, Handler handler)
    : m_connection(std::move(connection)), m_handler(std::move(handler)),
      m_notifier(xcb_get_file_descriptor(m_connection->get()), QSocketNotifier::Read) {
    QObject::connect(&m_notifier, &QSocketNotifier::activated, [this] { drain(); });
}

void EventPump::drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection->get())) {
        Owned<xcb_generic_event_t> owned(event);
        m_handler(*event);
    }
    // A broken connection stays readable for ever: stop listening rather than spin.
    if (m_connection->hasError())
        m_notifier.setEnabled(false);
}

} // namespace x11
