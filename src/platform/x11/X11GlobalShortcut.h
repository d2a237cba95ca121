#pragma once

#include "platform/GlobalShortcut.h"

#include <QByteArray>

#include <memory>

// A passive key grab on the root window, on a connection of its own whose events reach the main
// thread through Qt's event loop. The grab covers the chord with Caps Lock and Num Lock in any state.
// It follows the keyboard mapping: when a layout change moves the chord's letter to another key, the
// grab moves with it. If the new key is held by another program, the chord is not ours (chord() is
// empty) until a later mapping change finds it free.
class X11GlobalShortcut final : public GlobalShortcut {
    Q_OBJECT

  public:
    // Null when the display cannot be opened. An empty name means $DISPLAY.
    static std::unique_ptr<X11GlobalShortcut> create(const QByteArray& displayName);
    ~X11GlobalShortcut() override;

    GrabResult grab(const KeyChord& chord) override;
    void ungrab() override;
    std::optional<KeyChord> chord() const override;

  private:
    struct Private;
    explicit X11GlobalShortcut(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};
