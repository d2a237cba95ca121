/*
 * Checks how copied text is sorted into kinds such as link, e-mail address and colour, and how hex
 * colours are written and read. Classification runs from a table whose rows each become a named
 * test, with many rows placed just on either side of a rule. The helpers are also called directly,
 * because classify accepts white space around the text and would hide how strict they are
 * themselves.
 */
#include "model/ContentClassification.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name; // the case's name in the test list
    const char* text;
    ClipKind kind;
    // Without this GoogleTest would print the struct as raw bytes, which here are mostly pointers
    // and can differ from run to run.
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class ClassifyTest : public ::testing::TestWithParam<Case> {};

TEST_P(ClassifyTest, Kind) {
    const Case& c = GetParam();
    // The text is streamed as well, since the case name alone does not show what was classified.
    EXPECT_EQ(classify(QString::fromUtf8(c.text)), c.kind) << c.text;
}

// GoogleTest needs the names to be unique and made of letters, digits or underscores. In
// "docs.example.io:8080/a" the path and port have to be set apart before the last label, "io", can
// be judged. A scheme that is not accepted settles the matter: the ftp row stays text although
// "example.com" alone is a link.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyTest,
    ::testing::Values(
        // Empty and blank text, and anything with inner white space.
        Case{"Empty", "", ClipKind::text}, Case{"BlankLines", "  \n\t\r\n ", ClipKind::text},
        Case{"SentenceWithALink", "see https://example.com", ClipKind::text},
        Case{"LinkWithNoBreakSpaceInside", "https://a.com\u00a0x", ClipKind::text},
        // Links with a scheme; the scheme decides, in any letter case.
        Case{"LinkInWhiteSpace", " https://example.com/a?b=1\n", ClipKind::url},
        Case{"UpperCaseLink", "HTTPS://EXAMPLE.COM/path", ClipKind::url},
        Case{"FileLink", "file:///Users/me/notes.txt", ClipKind::url},
        Case{"FtpLink", "ftp://example.com", ClipKind::text},
        Case{"LocalhostLinkWithPort", "http://localhost:8080/x", ClipKind::url},
        // E-mail addresses and mailto links.
        Case{"EmailWithPlusTag", "first.last+tag@example.co", ClipKind::email},
        Case{"EmailWithSingleLabelDomain", "user@localhost", ClipKind::text},
        Case{"MailtoLinkAnyCase", "MailTo:someone@example.com", ClipKind::email},
        Case{"BareMailto", "mailto:", ClipKind::email},
        Case{"EmailWithUnderscoreInDomain", "user@exa_mple.com", ClipKind::text},
        Case{"EmailWithNonAsciiName", "j\u00f6rg@example.com", ClipKind::text},
        // Bare domains need a known top-level domain, or www with three labels.
        Case{"BareDomain", "example.com", ClipKind::url},
        Case{"SubdomainWithPath", "sub.example.de/path?q=1", ClipKind::url},
        Case{"DomainWithPort", "example.io:8080", ClipKind::url},
        Case{"SubdomainWithPortAndPath", "docs.example.io:8080/a", ClipKind::url},
        Case{"WwwDomainWithQuery", "www.example.org/page?x=1", ClipKind::url},
        Case{"UnknownTopLevelDomain", "example.local", ClipKind::text},
        Case{"WwwWithUnknownTopLevelDomain", "www.example.local", ClipKind::url},
        Case{"WwwWithTwoLabels", "www.local", ClipKind::text}, Case{"Localhost", "localhost", ClipKind::text},
        Case{"EmptyLabel", "example..com", ClipKind::text},
        Case{"UnderscoreInDomain", "exa_mple.com", ClipKind::text},
        Case{"UpperCaseDomain", "EXAMPLE.COM", ClipKind::url},
        Case{"NonAsciiDomain", "b\u00fccher.de", ClipKind::url},
        Case{"FileName", "readme.md", ClipKind::text}, Case{"Slash", "/", ClipKind::text},
        Case{"SlashesAndPunctuation", "//??::", ClipKind::text},
        Case{"DomainAfterASlash", "/example.com", ClipKind::url},
        Case{"DecimalNumber", "3.14", ClipKind::text}, Case{"TopLevelDomainAlone", ".com", ClipKind::text},
        // Hex colours: 3, 6 or 8 digits after a number sign.
        Case{"HexColourShort", "#fff", ClipKind::color},
        Case{"HexColourUpperCase", "#FFAA00", ClipKind::color},
        Case{"HexColourWithAlpha", " #ffaa0080\n", ClipKind::color},
        Case{"HexColourFourDigits", "#ffff", ClipKind::text},
        Case{"HexColourNonHexDigits", "#ggg", ClipKind::text},
        Case{"HexColourWithoutNumberSign", "FFAA00", ClipKind::text},
        Case{"HexColourFullWidthDigits", "#ＦＦＦ", ClipKind::text}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ClassificationHelpersTest, AnchorsDoNotAcceptATrailingLineFeed) {
    // In many regular expression engines, Qt's included, a dollar sign also matches just before a
    // final line feed, so a pattern ending in one would accept both strings.
    EXPECT_FALSE(isEmailAddress(QStringLiteral("a@b.cd\n")));
    EXPECT_FALSE(isHexColor(QStringLiteral("#fff\n")));
}

TEST(HexStringTest, RoundsHalvesAwayFromZeroAndIgnoresAlpha) {
    // 0.5 × 255 is 127.5, which rounds up to 128, written as 80. The fourth component is alpha and
    // leaves no trace in the string.
    EXPECT_EQ(hexString({1, 0.5, 0, 1}), QStringLiteral("#FF8000"));
    EXPECT_EQ(hexString({0, 0, 0, 0}), QStringLiteral("#000000"));
    EXPECT_EQ(hexString({1, 1, 1, 0.2}), QStringLiteral("#FFFFFF"));
    // Components are limited to the range 0 to 1 first: -0.1 becomes 00 and 1.7 becomes FF. NaN
    // compares false with everything, so it needs a defined result, here 00.
    EXPECT_EQ(hexString({-0.1, 1.7, std::nan(""), 1}), QStringLiteral("#00FF00"));
}

TEST(ColorFromHexTest, ParsesTheThreeLengths) {
    // In the short form each digit is doubled: 0, f and 8 become 00, ff and 88. With no alpha
    // digits the colour is opaque.
    const auto short_ = colorFromHex(QStringLiteral("#0f8"));
    ASSERT_TRUE(short_);
    EXPECT_DOUBLE_EQ(short_->red, 0);
    EXPECT_DOUBLE_EQ(short_->green, 1);
    EXPECT_DOUBLE_EQ(short_->blue, 0x88 / 255.0);
    EXPECT_DOUBLE_EQ(short_->alpha, 1);

    // The number sign is optional here and surrounding white space is ignored. The last pair of
    // eight digits is alpha, so 80 gives 128 / 255, about 0.5.
    const auto withAlpha = colorFromHex(QStringLiteral("  11223380\n"));
    ASSERT_TRUE(withAlpha);
    EXPECT_DOUBLE_EQ(withAlpha->red, 0x11 / 255.0);
    EXPECT_DOUBLE_EQ(withAlpha->blue, 0x33 / 255.0);
    EXPECT_DOUBLE_EQ(withAlpha->alpha, 0x80 / 255.0);

    // What hexString writes, colorFromHex reads back.
    EXPECT_EQ(hexString(*colorFromHex(QStringLiteral("#A1B2C3"))), QStringLiteral("#A1B2C3"));
}

TEST(ColorFromHexTest, RefusesMalformedText) {
    // Several of these have a valid length and fail on their characters alone. "+12345", "-12345"
    // and "0x1234" are six characters long and could get past a number parser that takes signs or
    // prefixes. The full-width digits are digits in Unicode but not in ASCII.
    for (const char* text : {"", "#", "#12345", "#1234", "#12345g", "##123456", "+12345", "0x1234", "-12345",
                             "#12 456", "#１２３"}) {
        EXPECT_FALSE(colorFromHex(QString::fromUtf8(text))) << text;
    }
}

} // namespace
