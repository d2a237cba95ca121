// The fakes of keystrokes and the global shortcut behave as the X11 tests show the real ones do, so
// that tests of the paste and the hot key written against them hold on the real display.

#include "platform/fake/FakeGlobalShortcut.h"
#include "platform/fake/FakeKeystrokePoster.h"

#include <gtest/gtest.h>

namespace {

const KeyChord ctrlV{Qt::ControlModifier, Qt::Key_V};
const KeyChord superShiftV{Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_V};

TEST(FakeKeystrokePosterTest, HeldModifiersReachTheTargetOnlyWhenKept) {
    FakeKeystrokePoster poster;
    poster.setHeldModifiers(Qt::MetaModifier | Qt::ShiftModifier);
    ASSERT_TRUE(poster.postKeyChord(ctrlV));
    EXPECT_EQ(poster.heldModifiers(), Qt::NoModifier);

    poster.setHeldModifiers(Qt::ShiftModifier);
    ASSERT_TRUE(poster.postKeyChord(ctrlV, KeystrokePoster::HeldModifiers::keep));
    EXPECT_EQ(poster.received(),
              (QList<KeyChord>{ctrlV, {Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_V}}));

    poster.setCanPostKeystrokes(false);
    EXPECT_FALSE(poster.postKeyChord(ctrlV));
    EXPECT_EQ(poster.received().size(), 2);
}

TEST(FakeGlobalShortcutTest, OnlyTheGrabbedChordActivates) {
    FakeGlobalShortcut shortcut;
    shortcut.setTakenByAnotherProgram(superShiftV);
    EXPECT_EQ(shortcut.grab(superShiftV), GlobalShortcut::GrabResult::taken);
    EXPECT_FALSE(shortcut.chord());

    const KeyChord superV{Qt::MetaModifier, Qt::Key_V};
    ASSERT_EQ(shortcut.grab(superV), GlobalShortcut::GrabResult::grabbed);
    int presses = 0;
    QObject::connect(&shortcut, &GlobalShortcut::activated, [&] { ++presses; });
    shortcut.press(superShiftV);
    shortcut.press(superV);
    EXPECT_EQ(presses, 1);
    shortcut.ungrab();
    shortcut.press(superV);
    EXPECT_EQ(presses, 1);
}

} // namespace
