#include "app/HotKeyManager.h"

#include "model/ThreadAffinity.h"
#include "platform/GlobalShortcut.h"

#include <cstdio>

HotKeyManager::HotKeyManager(GlobalShortcut& shortcut, QObject* parent)
    : QObject(parent), m_shortcut(shortcut) {
    connect(&m_shortcut, &GlobalShortcut::activated, this, &HotKeyManager::activated);
    // `grabbed` from a portal means only that the request is on its way: the chord is ours while the
    // shortcut holds it, and the menu stops naming a chord the portal refused.
    connect(&m_shortcut, &GlobalShortcut::chordChanged, this,
            [this] { setRegistered(m_shortcut.chord() == chord()); });
}

void HotKeyManager::setRegistered(bool registered) {
    if (registered == m_registered)
        return;
    m_registered = registered;
    Q_EMIT registeredChanged();
}

void HotKeyManager::registerHotKey() {
    VELLUMO_ASSERT_OWN_THREAD(this);
    if (m_registered)
        return;
    switch (m_shortcut.grab(chord())) {
    case GlobalShortcut::GrabResult::grabbed:
        setRegistered(m_shortcut.chord() == chord());
        return;
    case GlobalShortcut::GrabResult::taken:
        std::fprintf(stderr,
                     "vellumo: %s is taken by another program; open the panel from the tray menu or bind a "
                     "shortcut of your desktop to \"vellumo --toggle\"\n",
                     qPrintable(keyChordText(chord())));
        return;
    case GlobalShortcut::GrabResult::unsupported:
        std::fprintf(
            stderr,
            "vellumo: %s cannot be grabbed on this display; open the panel from the tray menu or bind a "
            "shortcut of your desktop to \"vellumo --toggle\"\n",
            qPrintable(keyChordText(chord())));
        return;
    }
}
