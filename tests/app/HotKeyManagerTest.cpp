#include "app/HotKeyManager.h"
#include "platform/fake/FakeGlobalShortcut.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

TEST(HotKeyManagerTest, OnlySuperShiftVActivatesOncePerPress) {
    FakeGlobalShortcut shortcut;
    int activations = 0;
    HotKeyManager manager(shortcut);
    QObject::connect(&manager, &HotKeyManager::activated, [&] { ++activations; });
    manager.registerHotKey();
    manager.registerHotKey();
    ASSERT_TRUE(manager.isRegistered());
    const struct {
        KeyChord chord;
        int runs;
    } presses[] = {
        {{Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_V}, 1},
        {{Qt::ControlModifier, Qt::Key_V}, 0},
        {{Qt::ShiftModifier, Qt::Key_V}, 0},
        {{Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier, Qt::Key_V}, 0},
        {{Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_V}, 0},
    };
    for (const auto& p : presses) {
        activations = 0;
        shortcut.press(p.chord);
        EXPECT_EQ(activations, p.runs) << int(p.chord.modifiers);
    }
}

TEST(HotKeyManagerTest, AChordHeldByAnotherProgramLeavesItUnregistered) {
    FakeGlobalShortcut shortcut;
    shortcut.setTakenByAnotherProgram(HotKeyManager::chord());
    int activations = 0;
    HotKeyManager manager(shortcut);
    QObject::connect(&manager, &HotKeyManager::activated, [&] { ++activations; });
    manager.registerHotKey();
    EXPECT_FALSE(manager.isRegistered());
    shortcut.press(HotKeyManager::chord());
    EXPECT_EQ(activations, 0);
}

// A portal says `grabbed` when the request leaves, and decides later: the user may cancel its dialog,
// or assign a trigger only afterwards in the desktop's settings. The registered state (the menu shows
// the chord by it) follows each decision, and a second registration after a refusal grabs again.
TEST(HotKeyManagerTest, RegisteredFollowsTheShortcutsLaterDecisions) {
    FakeGlobalShortcut shortcut;
    HotKeyManager manager(shortcut);
    QSignalSpy changes(&manager, &HotKeyManager::registeredChanged);
    manager.registerHotKey();
    ASSERT_TRUE(manager.isRegistered());

    shortcut.revoke();
    EXPECT_FALSE(manager.isRegistered());
    shortcut.bindLater(HotKeyManager::chord());
    EXPECT_TRUE(manager.isRegistered());
    shortcut.bindLater({Qt::ControlModifier, Qt::Key_V}); // not our chord
    EXPECT_FALSE(manager.isRegistered());
    EXPECT_EQ(changes.count(), 4);

    manager.registerHotKey();
    EXPECT_TRUE(manager.isRegistered());
}

} // namespace
