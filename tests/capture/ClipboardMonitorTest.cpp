#include "CaptureFixtures.h"

#include "capture/ClipboardMonitor.h"
#include "model/ClipStore.h"
#include "model/DefaultsDatabase.h"
#include "model/PreferencesStore.h"
#include "platform/ClipboardFormats.h"
#include "platform/MimeDatabaseFileTypeLookup.h"
#include "platform/fake/FakePasteboard.h"
#include "platform/fake/FakeWorkspace.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class ClipboardMonitorTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    DefaultsDatabase defaults{dir.filePath(QStringLiteral("preferences.json"))};
    PreferencesStore preferences{defaults};
    ClipStore store{preferences};
    FakePasteboard pasteboard;
    FakeWorkspace workspace;
    MimeDatabaseFileTypeLookup fileTypes;
    std::unique_ptr<ClipboardMonitor> monitor;

    void setFrontmost(std::optional<QString> id, std::optional<QString> name) {
        workspace.setFrontmostApplication(
            std::make_shared<FakeRunningApplication>(std::move(id), std::move(name)));
    }

    void SetUp() override {
        setFrontmost(QStringLiteral("org.example.Editor"), QStringLiteral("Editor"));
        pasteboard.copyText(QStringLiteral("there before start"));
        monitor = std::make_unique<ClipboardMonitor>(store, preferences, pasteboard, workspace, fileTypes);
    }

    // Runs the event loop until every look so far has been read and delivered.
    void settle() {
        QCoreApplication::processEvents();
        ASSERT_TRUE(QTest::qWaitFor([&] { return monitor->pendingReads() == 0; }, 5000));
        QCoreApplication::processEvents();
    }

    // One look at the clipboard, as the loop makes it, and its outcome.
    void look() {
        monitor->checkPasteboard();
        settle();
    }

    QStringList contents() const {
        QStringList list;
        for (const Clip& c : store.clips())
            list.append(c.content);
        return list;
    }
};

TEST_F(ClipboardMonitorTest, CapturesChangesButNotWhatWasThereAtStart) {
    look();
    EXPECT_TRUE(store.clips().isEmpty());

    pasteboard.copyText(QStringLiteral("first"));
    look();
    look(); // no new change: nothing more
    ASSERT_EQ(contents(), QStringList{"first"});
    EXPECT_EQ(store.clips().first().sourceApplicationName, QStringLiteral("Editor"));
}

TEST_F(ClipboardMonitorTest, OwnWriteIsIgnoredOnce) {
    pasteboard.writeText(QStringLiteral("pasted by us"));
    monitor->ignoreChange(pasteboard.changeCount());
    look();
    EXPECT_TRUE(store.clips().isEmpty());

    // The same text copied by someone else afterwards is a change of its own, and captured.
    pasteboard.copyText(QStringLiteral("pasted by us"));
    look();
    EXPECT_EQ(contents(), QStringList{"pasted by us"});
}

TEST_F(ClipboardMonitorTest, StaleIgnoreValueDoesNotBlockOtherChanges) {
    pasteboard.writeText(QStringLiteral("pasted by us"));
    monitor->ignoreChange(pasteboard.changeCount());
    pasteboard.copyText(QStringLiteral("someone else, before our look"));
    look();
    EXPECT_EQ(contents(), QStringList{"someone else, before our look"});
}

// A read that is still running when newer changes come: the change queued behind it is skipped, since
// the clipboard now holds only the newest contents, which the newest change's own read takes.
TEST_F(ClipboardMonitorTest, QueuedReadOfASupersededChangeIsSkipped) {
    pasteboard.holdReads();
    pasteboard.copyText(QStringLiteral("one"));
    monitor->checkPasteboard();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pasteboard.heldReads() == 1; }, 5000));

    pasteboard.copyText(QStringLiteral("two"));
    monitor->checkPasteboard();
    pasteboard.copyText(QStringLiteral("three"));
    monitor->checkPasteboard();
    pasteboard.releaseReads();
    settle();

    EXPECT_EQ(contents(), (QStringList{"three", "one"}));
}

TEST_F(ClipboardMonitorTest, PausedChangesAreNeverCapturedLater) {
    monitor->setPaused(true);
    pasteboard.copyText(QStringLiteral("while paused"));
    look();
    monitor->setPaused(false);
    look();
    EXPECT_TRUE(store.clips().isEmpty());
    pasteboard.copyText(QStringLiteral("after resuming"));
    look();
    EXPECT_EQ(contents(), QStringList{"after resuming"});
}

TEST_F(ClipboardMonitorTest, ExcludedApplicationsAndMarkersAreRefused) {
    preferences.addExcludedBundleIdentifier(QStringLiteral("org.example.Vault"));
    setFrontmost(QStringLiteral("org.example.Vault"), QStringLiteral("Vault"));
    pasteboard.copyText(QStringLiteral("secret"));
    look();
    setFrontmost(QStringLiteral("org.example.Editor"), QStringLiteral("Editor"));
    look();
    EXPECT_TRUE(store.clips().isEmpty());

    // Excluded under another of its names (a window class stored by an earlier version).
    preferences.addExcludedBundleIdentifier(QStringLiteral("Safe"));
    auto safe =
        std::make_shared<FakeRunningApplication>(QStringLiteral("org.example.Safe"), QStringLiteral("Safe"));
    safe->setAliases({QStringLiteral("safe")});
    workspace.setFrontmostApplication(safe);
    pasteboard.copyText(QStringLiteral("also secret"));
    look();
    EXPECT_TRUE(store.clips().isEmpty());

    pasteboard.copy({{clipboardformat::plainTextUtf8, "password"},
                     {QStringLiteral("x-kde-passwordManagerHint"), "secret"}});
    look();
    EXPECT_TRUE(store.clips().isEmpty());

    // Without an identifier an application is never excluded; without one in front, no source.
    setFrontmost(std::nullopt, QStringLiteral("Nameless"));
    pasteboard.copyText(QStringLiteral("from nameless"));
    look();
    workspace.setFrontmostApplication(nullptr);
    pasteboard.copyText(QStringLiteral("from nowhere"));
    look();
    ASSERT_EQ(contents(), (QStringList{"from nowhere", "from nameless"}));
    EXPECT_FALSE(store.clips().first().sourceApplicationName);
    EXPECT_EQ(store.clips().last().sourceApplicationName, QStringLiteral("Nameless"));
}

TEST_F(ClipboardMonitorTest, OwnerThatNeverAnswersYieldsNothingAndTheNextCopyIsCaptured) {
    pasteboard.copyText(QStringLiteral("hung"));
    pasteboard.setOwnerBehaviour(FakePasteboard::OwnerBehaviour::neverAnswers);
    look();
    EXPECT_TRUE(store.clips().isEmpty());

    pasteboard.copyText(QStringLiteral("no list of types"));
    pasteboard.setOwnerBehaviour(FakePasteboard::OwnerBehaviour::refusesTypeList);
    look();
    EXPECT_TRUE(store.clips().isEmpty());

    pasteboard.copyText(QStringLiteral("next"));
    pasteboard.setOwnerBehaviour(FakePasteboard::OwnerBehaviour::answers);
    look();
    EXPECT_EQ(contents(), QStringList{"next"});
}

TEST_F(ClipboardMonitorTest, LoopAndChangeNoticeCaptureEachCopyOnce) {
    monitor->start();
    monitor->start(); // a second loop would not add captures, but it would add reads: count them
    settle();
    const int sessionsBefore = pasteboard.sessionsStarted();

    pasteboard.copyText(QStringLiteral("one"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return store.clips().size() == 1 && monitor->pendingReads() == 0; }, 3000));
    pasteboard.copyText(QStringLiteral("two"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.clips().size() == 2; }, 3000));
    QTest::qWait(600); // a few more loop periods: nothing changes, nothing is read
    settle();
    EXPECT_EQ(contents(), (QStringList{"two", "one"}));
    EXPECT_EQ(pasteboard.sessionsStarted() - sessionsBefore, 2);
}

TEST_F(ClipboardMonitorTest, OwnWriteInsideOneActionIsNotCapturedByTheChangeNotice) {
    monitor->start();
    settle();
    // The paste writes and records the count in one main-thread action; the notice is handled after.
    pasteboard.writeText(QStringLiteral("pasted"));
    monitor->ignoreChange(pasteboard.changeCount());
    QTest::qWait(400);
    settle();
    EXPECT_TRUE(store.clips().isEmpty());
}

} // namespace
