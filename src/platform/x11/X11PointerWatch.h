#pragma once

#include "platform/PointerWatch.h"

#include <QByteArray>

#include <memory>

// XInput 2 raw button presses, selected on the root window of a connection of our own while watching.
// Raw events reach every client that asks for them, also while another client grabs the pointer, and
// take nothing from the window under the pointer (XInput 2.1 and later).
class X11PointerWatch final : public PointerWatch {
    Q_OBJECT

  public:
    // Null when the display cannot be opened or lacks XInput 2.2. An empty name means $DISPLAY.
    static std::unique_ptr<X11PointerWatch> create(const QByteArray& displayName);
    ~X11PointerWatch() override;

    void setWatching(bool watching) override;
    bool isWatching() const override;

  private:
    struct Private;
    explicit X11PointerWatch(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};
