/*
 * Checks which clips a text query selects and in what order, by running one search object over
 * short lists and comparing the results. The fixture builds lists from UTF-8 literals and reduces
 * a result to its content strings, so a failure shows readable text; tests that depend on other
 * fields compare the clips themselves. One test switches the process-wide default locale, which
 * the fixture puts back during teardown.
 */
#include "model/ClipSearch.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace {

class ClipSearchTest : public ::testing::Test {
  protected:
    ClipSearch search;

    // Runs after a failed test too, so a Turkish default locale cannot leak into later tests of
    // the same process.
    void TearDown() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    static QList<Clip> clips(std::initializer_list<const char*> contents) {
        QList<Clip> list;
        for (const char* content : contents)
            list.append(Clip::captured(QString::fromUtf8(content), ClipKind::text));
        return list;
    }

    QStringList found(const QList<Clip>& list, const char* query) const {
        QStringList result;
        for (const Clip& c : search.filter(list, QString::fromUtf8(query)))
            result.append(c.content);
        return result;
    }
};

TEST_F(ClipSearchTest, BlankQueryReturnsEverything) {
    const QList<Clip> list = clips({"a", "b"});
    EXPECT_EQ(search.filter(list, QStringLiteral("  \n ")), list);
    EXPECT_EQ(search.filter(list, QString()), list);
}

TEST_F(ClipSearchTest, MatchesSubstringsIgnoringCaseInOrder) {
    const QList<Clip> list = clips({"Hello World", "say hello", "HELLOWORLD", "other"});
    EXPECT_EQ(found(list, " hello "), (QStringList{"Hello World", "say hello", "HELLOWORLD"}));
    EXPECT_EQ(found(list, "HELLO W"), QStringList{"Hello World"});
    EXPECT_EQ(found(list, "nothing"), QStringList{});
}

TEST_F(ClipSearchTest, DiacriticsAreSignificant) {
    // The last entry spells é as e followed by U+0301. It starts with the four letters of "cafe"
    // and still must not match that query, while the single-character é must find it, so composed
    // and decomposed spellings have to compare as equal.
    const QList<Clip> list = clips({"caf\u00e9", "cafe", "CAF\u00c9", "cafe\u0301 composed late"});
    EXPECT_EQ(found(list, "cafe"), QStringList{"cafe"});
    EXPECT_EQ(found(list, "caf\u00e9"), (QStringList{"caf\u00e9", "CAF\u00c9", "cafe\u0301 composed late"}));
}

TEST_F(ClipSearchTest, FoldsCaseAsTheLocaleDoes) {
    const QList<Clip> list = clips({"ISTANBUL", "istanbul", "\u0131stanbul"});
    QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
    // In Turkish the capital I is the dotless i's capital.
    EXPECT_EQ(found(list, "\u0131stanbul"), (QStringList{"ISTANBUL", "\u0131stanbul"}));
    // The same search object and clips serve both locales, so text folded during the Turkish pass
    // must not answer the English query.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(found(list, "istanbul"), (QStringList{"ISTANBUL", "istanbul"}));
}

TEST_F(ClipSearchTest, SearchesContentOnly) {
    Clip files = Clip::captured(QStringLiteral("shot.png, notes.txt"), ClipKind::file, std::nullopt,
                                QList<QUrl>{QUrl(QStringLiteral("file:///tmp/shot.png")),
                                            QUrl(QStringLiteral("file:///tmp/notes.txt"))});
    Clip bitmap = Clip::captured(QStringLiteral("Image 10×10"), ClipKind::image, QByteArray("\x89PNG"));
    bitmap.sourceApplicationName = QStringLiteral("Png Viewer");
    const QList<Clip> list{files, bitmap};
    // The bitmap has "Png" in its application name and "PNG" in its bytes, yet neither may count
    // as a match.
    EXPECT_EQ(search.filter(list, QStringLiteral("png")), QList<Clip>{files});
    EXPECT_EQ(search.filter(list, QStringLiteral("viewer")), QList<Clip>{});
    EXPECT_EQ(search.filter(list, QStringLiteral("image 10×")), QList<Clip>{bitmap});
}

TEST_F(ClipSearchTest, EditedContentIsFoldedAgain) {
    QList<Clip> list = clips({"first"});
    EXPECT_EQ(found(list, "first").size(), 1);
    // The clip keeps its id here, so folded text remembered by id alone would go on matching
    // "first".
    list[0].content = QStringLiteral("second");
    EXPECT_EQ(found(list, "first").size(), 0);
    EXPECT_EQ(found(list, "SECOND").size(), 1);
}

} // namespace
