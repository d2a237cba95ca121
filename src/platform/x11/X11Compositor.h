#pragma once

#include "platform/Compositor.h"

#include <QByteArray>

#include <memory>

// A compositing manager runs while the selection _NET_WM_CM_S<screen> has an owner (EWMH). Changes of
// that owner come as XFixes selection notices on a connection of our own (without XFixes, the answer
// at start stands).
class X11Compositor final : public Compositor {
    Q_OBJECT

  public:
    // Null when the display cannot be opened. An empty name means $DISPLAY.
    static std::unique_ptr<X11Compositor> create(const QByteArray& displayName);
    ~X11Compositor() override;

    bool isRunning() const override;

  private:
    struct Private;
    explicit X11Compositor(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};
