#pragma once

#include "platform/KeystrokePoster.h"

#include <QByteArray>

#include <cstdint>
#include <memory>

// Keystrokes through the XTEST extension, on a connection of its own: the display takes them as if
// typed, and delivers them to the window that has the focus. The application's own requests on Qt's
// connection (a closing popup's ungrab of the keyboard) are processed before the keys.
class X11KeystrokePoster final : public KeystrokePoster {
  public:
    // Null when the display cannot be opened. An empty name means $DISPLAY.
    static std::unique_ptr<X11KeystrokePoster> create(const QByteArray& displayName);
    ~X11KeystrokePoster() override;

    bool canPostKeystrokes() const override;
    Qt::KeyboardModifiers heldModifiers() override;
    bool postKeyChord(const KeyChord& chord, HeldModifiers held = HeldModifiers::release) override;
    Outcome postKeyChordTo(const RunningApplication& target, const KeyChord& chord,
                           HeldModifiers held = HeldModifiers::release) override;

  private:
    // Posts the chord; when `target` is a window (not None), only if the focus is within it.
    Outcome post(const KeyChord& chord, HeldModifiers held, uint32_t target);

    struct Private;
    explicit X11KeystrokePoster(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};
