#pragma once

#include "platform/PointerWatch.h"

// Presses that a test makes; they are reported only while watching, as the real ones.
class FakePointerWatch final : public PointerWatch {
    Q_OBJECT

  public:
    void setWatching(bool watching) override { m_watching = watching; }
    bool isWatching() const override { return m_watching; }

    void press() {
        if (m_watching)
            Q_EMIT pressed();
    }

  private:
    bool m_watching = false;
};
