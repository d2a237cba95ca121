#pragma once

#include "platform/KeyChord.h"

#include <QObject>

class GlobalShortcut;

// The one system-wide shortcut, Super+Shift+V: each press emits activated() once, on the main thread,
// whichever application has the keyboard. A grab refused by the display (another program holds the
// chord) is not shown to the user; the menu's "Show Copy Stack" still opens the panel, and
// isRegistered() tells the menu not to show the shortcut next to it. A portal answers later than the
// grab: isRegistered() follows what it decides (a refusal, or a trigger the user assigns afterwards).
class HotKeyManager : public QObject {
    Q_OBJECT

  public:
    static KeyChord chord() { return {Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_V}; }

    explicit HotKeyManager(GlobalShortcut& shortcut, QObject* parent = nullptr);

    // Grabs the chord. Once it is held, a second call does nothing. Writes one line to standard error
    // when the grab is refused.
    void registerHotKey();
    bool isRegistered() const { return m_registered; }

  Q_SIGNALS:
    void activated();
    void registeredChanged();

  private:
    void setRegistered(bool registered);

    GlobalShortcut& m_shortcut;
    bool m_registered = false;
};
