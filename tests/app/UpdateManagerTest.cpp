#include "app/UpdateManager.h"
#include "app/UpdateUserInterface.h"
#include "app/support/LoopbackHttpServer.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Records what the user would have been shown, one line per dialog.
class RecordingUpdateUserInterface : public UpdateUserInterface {
  public:
    std::vector<std::string> shown;

    void showUpToDate(const AppVersion& current) override {
        shown.push_back("up to date " + current.displayText().toStdString());
    }
    void showUpdateAvailable(const UpdateRelease& release, const AppVersion&) override {
        shown.push_back("update " + release.version.displayText().toStdString() + " " +
                        release.releasePage.toString().toStdString());
    }
    void showCheckFailed(const QString& reason) override {
        shown.push_back(reason.isEmpty() ? "failed without a reason" : "failed");
    }
};

using Shown = std::vector<std::string>;

class UpdateManagerTest : public ::testing::Test {
  protected:
    LoopbackHttpServer server;
    RecordingUpdateUserInterface* ui = nullptr;

    // The running version is 1.4 (5); checks start only when asked for unless a test schedules them.
    UpdateManager::Settings settings() {
        UpdateManager::Settings s;
        s.feedUrl = server.url();
        s.currentVersion = *AppVersion::parse(QStringLiteral("1.4"), 5);
        s.scheduledChecks = false;
        s.timeout = 5s; // only a test of an unanswered request waits for it
        return s;
    }
    std::unique_ptr<UpdateManager> makeManager(UpdateManager::Settings s) {
        auto recording = std::make_unique<RecordingUpdateUserInterface>();
        ui = recording.get();
        return std::make_unique<UpdateManager>(std::move(recording), std::move(s));
    }

    std::string releasePage() const {
        return server.url(QStringLiteral("/release")).toString().toStdString();
    }
    QByteArray releaseFeed(const char* version, int build) const {
        return QStringLiteral(R"({"version": "%1", "build": %2, "releasePage": "%3"})")
            .arg(QLatin1String(version))
            .arg(build)
            .arg(QString::fromStdString(releasePage()))
            .toUtf8();
    }
    void serveRelease(const char* version, int build) { server.respond(200, releaseFeed(version, build)); }

    // Waits (bounded, so that a broken check fails instead of hanging) for the next completed check.
    static std::optional<UpdateCheckOutcome> nextOutcome(UpdateManager& manager) {
        QSignalSpy finished(&manager, &UpdateManager::checkFinished);
        if (!finished.wait(30000))
            return std::nullopt;
        return finished.first().first().value<UpdateCheckOutcome>();
    }
    static std::optional<UpdateCheckOutcome> userCheck(UpdateManager& manager) {
        QSignalSpy finished(&manager, &UpdateManager::checkFinished);
        manager.checkForUpdates();
        if (!finished.wait(30000))
            return std::nullopt;
        return finished.first().first().value<UpdateCheckOutcome>();
    }
};

TEST_F(UpdateManagerTest, FlagFollowsTheLastAnswerAndNotifiesOnlyOnChange) {
    auto manager = makeManager(settings());
    QSignalSpy changed(manager.get(), &UpdateManager::updateAvailableChanged);
    EXPECT_FALSE(manager->updateAvailable());

    serveRelease("1.5", 1);
    EXPECT_EQ(userCheck(*manager), UpdateCheckOutcome::UpdateFound);
    EXPECT_TRUE(manager->updateAvailable());
    serveRelease("1.4", 6);
    EXPECT_EQ(userCheck(*manager), UpdateCheckOutcome::UpdateFound);
    ASSERT_EQ(changed.size(), 1); // two finds in a row: one notification
    EXPECT_EQ(changed.at(0).at(0).toBool(), true);

    serveRelease("1.4.0", 5);
    EXPECT_EQ(userCheck(*manager), UpdateCheckOutcome::UpToDate);
    EXPECT_FALSE(manager->updateAvailable());
    serveRelease("1.3.9", 100);
    EXPECT_EQ(userCheck(*manager), UpdateCheckOutcome::UpToDate);
    ASSERT_EQ(changed.size(), 2);
    EXPECT_EQ(changed.at(1).at(0).toBool(), false);

    EXPECT_EQ(ui->shown, (Shown{"update 1.5 (1) " + releasePage(), "update 1.4 (6) " + releasePage(),
                                "up to date 1.4 (5)", "up to date 1.4 (5)"}));
    EXPECT_EQ(server.requestCount(), 4);
}

TEST_F(UpdateManagerTest, FailedChecksReportAnErrorAndKeepTheFlag) {
    LoopbackHttpServer elsewhere; // another origin on this machine that a redirect must not reach
    struct Case {
        const char* name;
        std::function<void()> breakServer;
    };
    const Case cases[] = {
        {"server error", [&] { server.respond(500, R"({"version": "1.5", "build": 1})"); }},
        {"not found", [&] { server.respond(404, "nothing here"); }},
        {"no answer", [&] { server.hang(); }},
        {"huge body", // a newer release behind a megabyte of white space
         [&] { server.respond(200, QByteArray(1024 * 1024, ' ') + releaseFeed("9", 1)); }},
        {"not JSON", [&] { server.respond(200, "<html>Moved</html>"); }},
        {"script link",
         [&] {
             server.respond(200,
                            R"json({"version": "9", "build": 1, "releasePage": "javascript:alert(1)"})json");
         }},
        {"redirect to another origin",
         [&] {
             elsewhere.respond(200,
                               R"({"version": "9", "build": 1, "releasePage": "https://evil.example/"})");
             server.respond(302, "", {{"Location", elsewhere.url().toEncoded()}});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateManager::Settings s = settings();
        s.timeout = 1s;
        auto manager = makeManager(s);
        serveRelease("1.5", 1);
        ASSERT_EQ(userCheck(*manager), UpdateCheckOutcome::UpdateFound);
        QSignalSpy changed(manager.get(), &UpdateManager::updateAvailableChanged);

        c.breakServer();
        EXPECT_EQ(userCheck(*manager), UpdateCheckOutcome::Failed);
        EXPECT_TRUE(manager->updateAvailable());
        EXPECT_EQ(changed.size(), 0);
        EXPECT_EQ(ui->shown.back(), "failed");
        EXPECT_EQ(ui->shown.size(), 2u);
    }
    EXPECT_EQ(elsewhere.requestCount(), 0);
}

TEST_F(UpdateManagerTest, ScheduledChecksRunOnTheirOwnAndShowNothing) {
    UpdateManager::Settings s = settings();
    s.scheduledChecks = true;
    s.firstCheckDelay = 0ms;
    s.checkInterval = 50ms;
    serveRelease("1.5", 1);
    auto manager = makeManager(s);

    EXPECT_EQ(nextOutcome(*manager), UpdateCheckOutcome::UpdateFound);
    EXPECT_TRUE(manager->updateAvailable());
    server.respond(503, "busy");
    EXPECT_EQ(nextOutcome(*manager), UpdateCheckOutcome::Failed);
    EXPECT_TRUE(manager->updateAvailable());
    serveRelease("1.4", 5);
    EXPECT_EQ(nextOutcome(*manager), UpdateCheckOutcome::UpToDate);
    EXPECT_FALSE(manager->updateAvailable());

    EXPECT_TRUE(ui->shown.empty());
}

TEST_F(UpdateManagerTest, AUserRequestDuringAScheduledCheckIsAnsweredByIt) {
    UpdateManager::Settings s = settings();
    s.scheduledChecks = true;
    s.firstCheckDelay = 0ms;
    serveRelease("1.5", 1);
    auto manager = makeManager(s);
    QTRY_VERIFY_WITH_TIMEOUT(manager->isChecking(), 10000);

    EXPECT_EQ(userCheck(*manager), UpdateCheckOutcome::UpdateFound);
    EXPECT_EQ(ui->shown, (Shown{"update 1.5 (1) " + releasePage()}));
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(UpdateManagerTest, WithoutAnAcceptableFeedNothingIsFetched) {
    for (const char* feed : {"", "http://updates.vellumo.example/feed.json", "ftp://127.0.0.1/feed.json",
                             "https://user:secret@updates.vellumo.example/feed.json", "feed.json"}) {
        SCOPED_TRACE(feed);
        UpdateManager::Settings s = settings();
        s.feedUrl = QUrl(QString::fromLatin1(feed));
        s.scheduledChecks = true;
        s.firstCheckDelay = 0ms;
        auto manager = makeManager(s);
        EXPECT_FALSE(manager->checksEnabled());

        // The user still gets an answer rather than silence.
        manager->checkForUpdates();
        EXPECT_EQ(ui->shown, Shown{"failed"});
        EXPECT_FALSE(manager->isChecking());
        EXPECT_FALSE(manager->updateAvailable());
    }
}

} // namespace
