#pragma once

#include "platform/KeystrokePoster.h"

#include <QByteArray>

#include <memory>

// Keystrokes through the XTEST extension, on a connection of its own: the display takes them as if
// typed, and delivers them to the window that has the focus.
class X11KeystrokePoster final : public KeystrokePoster {
  public:
    // Null when the display cannot be opened. An empty name means $DISPLAY.
    static std::unique_ptr<X11KeystrokePoster> create(const QByteArray& displayName);
    ~X11KeystrokePoster() override;

    bool canPostKeystrokes() const override;
    Qt::KeyboardModifiers heldModifiers() override;
    bool postKeyChord(const KeyChord& chord, HeldModifiers held = HeldModifiers::release) override;

  private:
    struct Private;
    explicit X11KeystrokePoster(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};
