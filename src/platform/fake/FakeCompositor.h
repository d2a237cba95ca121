#pragma once

#include "platform/Compositor.h"

// A compositing manager that a test starts and stops.
class FakeCompositor final : public Compositor {
    Q_OBJECT

  public:
    explicit FakeCompositor(bool running = false) : m_running(running) {}

    bool isRunning() const override { return m_running; }
    void setRunning(bool running) {
        if (running == m_running)
            return;
        m_running = running;
        Q_EMIT isRunningChanged();
    }

  private:
    bool m_running;
};
