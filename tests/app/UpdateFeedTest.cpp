#include "app/UpdateFeed.h"

#include <gtest/gtest.h>

#include <ostream>

void PrintTo(const AppVersion& version, std::ostream* os) {
    *os << version.displayText().toStdString();
}

namespace {

AppVersion version(const char* text, qint64 build = 0) {
    std::optional<AppVersion> parsed = AppVersion::parse(QString::fromLatin1(text), build);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(*AppVersion::parse(QStringLiteral("0"), 0));
}

TEST(AppVersionTest, ComparesComponentsAsNumbersThenTheBuild) {
    struct Case {
        const char* older;
        qint64 olderBuild;
        const char* newer;
        qint64 newerBuild;
    };
    const Case cases[] = {
        {"1.9", 0, "1.10", 0},               // numbers, not text
        {"1.2.9", 99, "1.3", 1},             // components outrank the build
        {"0.9.9", 0, "1", 0},                // shorter list with a larger first part
        {"1.4", 7, "1.4.0.1", 0},            // an extra non-zero component
        {"1.4", 57, "1.4", 58},              // same version: the build decides
        {"2.0", 5, "10.0", 1},               // more digits
        {"1.0.0", 0, "1.0.0", 999999999999}, // large builds
    };
    for (const Case& c : cases) {
        const AppVersion older = version(c.older, c.olderBuild);
        const AppVersion newer = version(c.newer, c.newerBuild);
        EXPECT_LT(older, newer) << c.older << " < " << c.newer;
        EXPECT_GT(newer, older) << c.newer << " > " << c.older;
    }
    // Trailing zeros and leading zeros change nothing.
    EXPECT_EQ(version("1.4", 3), version("1.4.0.0", 3));
    EXPECT_EQ(version("1.04", 3), version("1.4", 3));
}

TEST(AppVersionTest, RejectsWhatIsNotDottedNumbers) {
    for (const char* bad : {"", "1.", ".1", "1..2", "1.2-beta", "v1.2", "+1", "-1", " 1", "1 ",
                            "1.2.3.4.5.6.7.8.9", "1234567890", "١.٢", "1,2", "0x10"})
        EXPECT_FALSE(AppVersion::parse(QString::fromUtf8(bad), 1)) << bad;
    EXPECT_FALSE(AppVersion::parse(QStringLiteral("1.2"), -1));
    EXPECT_TRUE(AppVersion::parse(QStringLiteral("999999999.0.1.2.3.4.5.6"), 0));
}

const QUrl httpsFeed(QStringLiteral("https://updates.vellumo.example/feed.json"));
const QUrl loopbackFeed(QStringLiteral("http://127.0.0.1:8080/feed.json"));

TEST(UpdateFeedTest, ReadsAWellFormedFeed) {
    const auto release = UpdateFeed::parse(R"({"version": "1.4.2", "build": 57,
        "releasePage": "https://vellumo.example/releases/1.4.2", "notes": "Faster <b>search</b>.",
        "futureKey": [1, 2]})",
                                           httpsFeed);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->version, version("1.4.2", 57));
    EXPECT_EQ(release->version.displayText(), QStringLiteral("1.4.2 (57)"));
    EXPECT_EQ(release->releasePage, QUrl(QStringLiteral("https://vellumo.example/releases/1.4.2")));
    EXPECT_EQ(release->notes, QStringLiteral("Faster <b>search</b>."));

    // Notes are optional, and a loopback feed may link a plain http page on this machine.
    const auto local = UpdateFeed::parse(
        R"({"version": "2", "build": 0, "releasePage": "http://127.0.0.1:8080/release"})", loopbackFeed);
    ASSERT_TRUE(local);
    EXPECT_TRUE(local->notes.isEmpty());
}

TEST(UpdateFeedTest, RejectsBadFeeds) {
    const QByteArray page = R"("releasePage": "https://vellumo.example/r")";
    const QByteArray bad[] = {
        "",
        "not json",
        "[]",
        R"("1.4.2")",
        R"({"version": "1.4.2", "build": 57)", // cut short
        R"({"build": 57, )" + page + "}",
        R"({"version": "1.4.2", )" + page + "}",
        R"({"version": "1.4.2", "build": 57})",
        R"({"version": 1.4, "build": 57, )" + page + "}",
        R"({"version": "1.4.2", "build": "57", )" + page + "}",
        R"({"version": "1.4.2", "build": 57.5, )" + page + "}",
        R"({"version": "1.4.2", "build": -1, )" + page + "}",
        R"({"version": "1.4.2", "build": 1e300, )" + page + "}",
        R"({"version": "1.4.2-rc1", "build": 57, )" + page + "}",
        R"({"version": "1.4.2", "build": 57, "notes": 3, )" + page + "}",
        R"({"version": "1.4.2", "build": 57, "releasePage": ["https://vellumo.example/r"]})",
        R"({"version": "1.4.2", "build": 57, "releasePage": "http://vellumo.example/r"})",
        R"json({"version": "1.4.2", "build": 57, "releasePage": "javascript:alert(1)"})json",
        R"({"version": "1.4.2", "build": 57, "releasePage": "file:///usr/bin/xterm"})",
        R"({"version": "1.4.2", "build": 57, "releasePage": "/releases/1.4.2"})",
        R"({"version": "1.4.2", "build": 57, "releasePage": "https://vellumo.example@evil.example/"})",
        R"({"version": "1.4.2", "build": 57, "releasePage": "https:///no-host"})",
        R"({"version": "1.4.2", "build": 57, "releasePage": "https://vellumo.example/a b"})",
        // Larger than any feed, although valid JSON.
        R"({"version": "1.4.2", "build": 57, )" + page + R"(, "notes": ")" + QByteArray(70 * 1024, 'x') +
            "\"}",
    };
    for (const QByteArray& body : bad)
        EXPECT_FALSE(UpdateFeed::parse(body, httpsFeed)) << body.left(120).constData();

    // Plain http is the loopback feed's privilege, and only for pages on loopback too.
    EXPECT_FALSE(UpdateFeed::parse(
        R"({"version": "2", "build": 0, "releasePage": "http://vellumo.example/release"})", loopbackFeed));
    EXPECT_FALSE(UpdateFeed::parse(
        R"({"version": "2", "build": 0, "releasePage": "http://127.0.0.1/release"})", httpsFeed));
}

} // namespace
