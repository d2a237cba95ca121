#include "platform/KeyChord.h"

#include <gtest/gtest.h>

// Shortcuts are written as people write them, the way the menu, the bubble and the welcome window show
// them: Super, not Qt's Meta; Insert, not Ins; modifiers in the usual order whatever order they are set.
TEST(KeyChord, TextIsWhatPeopleWrite) {
    const struct {
        KeyChord chord;
        const char* text;
    } cases[] = {
        {{Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_V}, "Super+Shift+V"},
        {{Qt::ControlModifier, Qt::Key_V}, "Ctrl+V"},
        {{Qt::ShiftModifier, Qt::Key_Insert}, "Shift+Insert"},
        {{Qt::ShiftModifier | Qt::AltModifier | Qt::ControlModifier, Qt::Key_F5}, "Ctrl+Alt+Shift+F5"},
        {{Qt::NoModifier, Qt::Key_Escape}, "Esc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(keyChordText(c.chord).toStdString(), c.text);
    EXPECT_EQ(keyChordKeys({Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_V}),
              QStringList({"Super", "Shift", "V"}));
}
