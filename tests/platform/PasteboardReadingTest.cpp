// The representations decoded by PasteboardReading for every backend, driven through the fake.

#include "platform/ClipboardFormats.h"
#include "platform/fake/FakePasteboard.h"

#include <gtest/gtest.h>

namespace f = clipboardformat;

namespace {

// Puts chosen types and bytes on the fake and opens a session on them. In the one-line checks the
// session is a temporary that ends with the statement.
class PasteboardReadingTest : public ::testing::Test {
  protected:
    FakePasteboard pasteboard;
    std::unique_ptr<PasteboardReading> read(FakePasteboard::Contents contents) {
        pasteboard.copy(std::move(contents));
        return pasteboard.beginReading(std::chrono::seconds(1));
    }
};

TEST_F(PasteboardReadingTest, FilesComeFromTheUriListAndGnomeListOnlyWhenAlone) {
    const QUrl a = QUrl::fromLocalFile(QStringLiteral("/a.png"));
    const QUrl b = QUrl::fromLocalFile(QStringLiteral("/b.mov"));
    // The two lists name different files, so the result shows which one was used. The "# c" line
    // is a uri-list comment and must not become a file.
    EXPECT_EQ(read({{f::uriList, "# c\r\nfile:///a.png\r\n"}, {f::gnomeCopiedFiles, "copy\nfile:///b.mov"}})
                  ->fileURLs(),
              QList<QUrl>{a});
    EXPECT_EQ(read({{f::gnomeCopiedFiles, "copy\nfile:///b.mov"}})->fileURLs(), QList<QUrl>{b});
    EXPECT_FALSE(read({{f::uriList, "https://example.com/a.png\r\n"}})->fileURLs())
        << "a uri-list without file URLs is no list of files";
    EXPECT_FALSE(read({{f::plainText, "file:///a.png"}})->fileURLs());
}

TEST_F(PasteboardReadingTest, FileListsOverTheMostFilesAreRefusedWhole) {
    // Makes `count` distinct URLs, numbered from 0 to count - 1, with the CRLF line ends of a
    // uri-list.
    const auto listOf = [](qsizetype count) {
        QByteArray list;
        for (qsizetype i = 0; i < count; ++i)
            list += "file:///photos/" + QByteArray::number(i) + ".jpg\r\n";
        return list;
    };
    const auto atMost = read({{f::uriList, listOf(f::maximumFileURLs)}})->fileURLs();
    ASSERT_TRUE(atMost);
    EXPECT_EQ(atMost->size(), f::maximumFileURLs);
    // One URL over the maximum gives no list at all rather than the first maximumFileURLs entries,
    // so a paste cannot silently lose files.
    EXPECT_FALSE(read({{f::uriList, listOf(f::maximumFileURLs + 1)}})->fileURLs());
    EXPECT_FALSE(read({{f::gnomeCopiedFiles, "copy\n" + listOf(f::maximumFileURLs + 1)}})->fileURLs());
}

TEST_F(PasteboardReadingTest, StringTakesTheFirstValidUtf8TypeThenLatin1) {
    // As GTK offers text: CRLF on both text/plain targets by its convention, the text as typed on
    // UTF8_STRING, listed after them.
    EXPECT_EQ(read({{f::plainTextUtf8, "one\r\ntwo\r\n"},
                    {f::plainText, "one\r\ntwo\r\n"},
                    {f::utf8String, "one\ntwo\n"}})
                  ->string(100)
                  .text,
              QStringLiteral("one\ntwo\n"));
    EXPECT_EQ(read({{f::utf8String, "utf8 \xc3\xbc"}, {f::plainText, "plain"}})->string(100).text,
              QStringLiteral("utf8 ü"));
    // The plain type is listed first and still loses: the reader's own preference decides, not the
    // order of the offer.
    EXPECT_EQ(read({{f::plainText, "plain"}, {f::plainTextUtf8, "charset"}})->string(100).text,
              QStringLiteral("charset"));
    // The byte 0xFF cannot occur in UTF-8, so this type is passed over and the next one is tried.
    EXPECT_EQ(read({{f::utf8String, "bad \xff"}, {f::plainText, "good"}})->string(100).text,
              QStringLiteral("good"));
    // 0xE9 is é in Latin-1 but an incomplete sequence in UTF-8, so a correct é shows which
    // decoding was used.
    EXPECT_EQ(read({{f::utf8String, "bad \xff"}, {f::latin1String, "caf\xe9"}})->string(100).text,
              QStringLiteral("café"));
    const StringRead invalid = read({{f::utf8String, "bad \xff"}})->string(100);
    EXPECT_EQ(invalid.status, ReadStatus::absent) << "invalid UTF-8 is no text, not text with replacements";
    EXPECT_EQ(read({{f::png, "png"}})->string(100).status, ReadStatus::absent);
    // Text that is offered but empty is a successful read, which callers can tell from no text at
    // all.
    const StringRead empty = read({{f::utf8String, ""}})->string(100);
    EXPECT_EQ(empty.status, ReadStatus::ok);
    EXPECT_TRUE(empty.text.isEmpty());
}

TEST_F(PasteboardReadingTest, StringLimitCountsBytesAndStopsAtTheFirstTooLargeType) {
    // Five characters of two bytes each: a limit of 10 passes, while 9 fails although there are
    // only 5 characters.
    const QByteArray twoByteChars = QString(5, QChar(0xFC)).toUtf8(); // 10 bytes
    EXPECT_EQ(read({{f::utf8String, twoByteChars}})->string(10).status, ReadStatus::ok);
    // "short" would fit in 9 bytes, but a type that is too large ends the search; falling through
    // would return other text than the preferred type holds.
    EXPECT_EQ(read({{f::utf8String, twoByteChars}, {f::latin1String, "short"}})->string(9).status,
              ReadStatus::tooLarge);
}

TEST_F(PasteboardReadingTest, ColourNeedsExactlyEightBytes) {
    // Channels of 0 and 1 survive the encoding exactly, so this compares without a tolerance.
    EXPECT_EQ(read({{f::color, f::xColorFromColor({0, 0, 1, 1})}})->color(), (SrgbColor{0, 0, 1, 1}));
    // One byte too many and half the size are both refused, with neither cut short nor padded.
    EXPECT_FALSE(read({{f::color, QByteArray(9, '\0')}})->color());
    EXPECT_FALSE(read({{f::color, QByteArray(4, '\0')}})->color());
}

TEST_F(PasteboardReadingTest, WithoutATypeListTheReadsStillTry) {
    pasteboard.copy({{f::utf8String, "text"}, {f::uriList, "file:///a\r\n"}});
    // The owner still holds both types but will not list them. A missing list must not be taken
    // for an empty one, or the string and file reads below would give up without asking.
    pasteboard.setOwnerBehaviour(FakePasteboard::OwnerBehaviour::refusesTypeList);
    auto session = pasteboard.beginReading(std::chrono::seconds(1));
    EXPECT_FALSE(session->types());
    EXPECT_EQ(session->string(100).text, QStringLiteral("text"));
    EXPECT_EQ(session->fileURLs(), QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/a"))});
}

} // namespace
