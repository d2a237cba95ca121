#pragma once

#include "platform/KeyChord.h"

#include <QObject>

#include <optional>

// One key chord that reaches us whichever application has the keyboard, such as the hot key that
// opens the panel. Presses arrive as activated() on the main thread, one per press (keys held down
// do not repeat it). Destroying it gives the chord back. Used on the main thread.
class GlobalShortcut : public QObject {
    Q_OBJECT

  public:
    ~GlobalShortcut() override = default;

    enum class GrabResult {
        grabbed,
        taken,       // another program holds the chord: it is not ours until that program lets go
        unsupported, // the key is not on the keyboard, or the display is gone
    };

    // Takes the chord, in place of any chord taken before. The chord counts whatever the state of
    // Caps Lock and Num Lock; other modifiers must match exactly (Super+Alt+Shift+V is not
    // Super+Shift+V).
    virtual GrabResult grab(const KeyChord& chord) = 0;
    // Gives the chord back; presses no longer reach us.
    virtual void ungrab() = 0;
    // The chord held now, if any.
    virtual std::optional<KeyChord> chord() const = 0;

  Q_SIGNALS:
    void activated();
    // chord() changed after grab() returned: a grab the display or the desktop's portal accepted later,
    // refused later, or ended (a chord grabbed at once and never lost may never see it).
    void chordChanged();

  protected:
    explicit GlobalShortcut(QObject* parent = nullptr) : QObject(parent) {}
};
