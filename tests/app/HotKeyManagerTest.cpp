#include "app/HotKeyManager.h"
#include "platform/fake/FakeGlobalShortcut.h"

#include <gtest/gtest.h>

namespace {

TEST(HotKeyManagerTest, OnlySuperShiftVRunsTheCallbackOncePerPress) {
    FakeGlobalShortcut shortcut;
    int activations = 0;
    HotKeyManager manager(shortcut, [&] { ++activations; });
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
    HotKeyManager manager(shortcut, [&] { ++activations; });
    manager.registerHotKey();
    EXPECT_FALSE(manager.isRegistered());
    shortcut.press(HotKeyManager::chord());
    EXPECT_EQ(activations, 0);
}

} // namespace
