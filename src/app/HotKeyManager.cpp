#include "app/HotKeyManager.h"

#include "model/ThreadAffinity.h"
#include "platform/GlobalShortcut.h"

#include <cstdio>

HotKeyManager::HotKeyManager(GlobalShortcut& shortcut, std::function<void()> onActivate, QObject* parent)
    : QObject(parent), m_shortcut(shortcut), m_onActivate(std::move(onActivate)) {
    connect(&m_shortcut, &GlobalShortcut::activated, this, [this] {
        if (m_onActivate)
            m_onActivate();
    });
}

void HotKeyManager::registerHotKey() {
    VELLUMO_ASSERT_OWN_THREAD(this);
    if (m_registered)
        return;
    switch (m_shortcut.grab(chord())) {
    case GlobalShortcut::GrabResult::grabbed:
        m_registered = true;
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
