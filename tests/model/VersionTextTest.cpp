/*
 * Checks how two version strings are joined for display, an empty one becoming a question mark.
 */
#include "model/VersionText.h"

#include <gtest/gtest.h>

TEST(VersionText, MissingPartsReadAsQuestionMarks) {
    EXPECT_EQ(displayVersion("1.4", "27"), "1.4 (27)");
    EXPECT_EQ(displayVersion("1.4", ""), "1.4 (?)");
    EXPECT_EQ(displayVersion("", ""), "? (?)");
    EXPECT_TRUE(applicationDisplayVersion().endsWith(')'));
}
