#include "CaptureFixtures.h"

#include "capture/ClipboardMonitor.h"
#include "platform/ClipboardFormats.h"
#include "platform/MimeDatabaseFileTypeLookup.h"
#include "support/FakePlatform.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

class ClipboardMonitorTest : public ::testing::Test, public TemporaryStore, public FakePlatform {
  public: // the tables of cases below work on the fixture
    // The real lookup of file types (the shared MIME database), as the application uses it.
    MimeDatabaseFileTypeLookup mimeTypes;
    std::unique_ptr<ClipboardMonitor> monitor;

    void setFrontmost(std::optional<QString> id, std::optional<QString> name) {
        workspace.setFrontmostApplication(
            std::make_shared<FakeRunningApplication>(std::move(id), std::move(name)));
    }

    void SetUp() override {
        setFrontmost(QStringLiteral("org.example.Editor"), QStringLiteral("Editor"));
        pasteboard.copyText(QStringLiteral("there before start"));
        monitor = std::make_unique<ClipboardMonitor>(store, preferences, pasteboard, workspace, mimeTypes);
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

TEST_F(ClipboardMonitorTest, TypesAreReadDuringTheLookupAndDataOnlyOnceTheApplicationIsRuledOut) {
    preferences.addExcludedBundleIdentifier(QStringLiteral("org.example.Vault"));
    const struct {
        const char* application;
        bool captured;
    } cases[] = {{"org.example.Editor", true}, {"org.example.Vault", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.application);
        setFrontmost(QString::fromLatin1(c.application), QStringLiteral("Application"));
        const qsizetype before = pasteboard.requests().size();
        QStringList duringLookup;
        workspace.setLookupHook([&] {
            const auto asked = [&] { return pasteboard.requests().mid(before); };
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!asked().contains(QStringLiteral("TARGETS")) && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // A worker that did not wait for the ruling would ask for the text meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            duringLookup = asked();
        });
        pasteboard.copyText(QStringLiteral("copied in %1").arg(QString::fromLatin1(c.application)));
        look();
        workspace.setLookupHook(nullptr);

        EXPECT_EQ(duringLookup, QStringList{QStringLiteral("TARGETS")});
        const QStringList all = pasteboard.requests().mid(before);
        // The refused copy: its types only, never its text.
        EXPECT_EQ(all.size() > 1, c.captured) << all.join(u' ').toStdString();
    }
    ASSERT_EQ(contents(), QStringList{"copied in org.example.Editor"});
    EXPECT_EQ(store.clips().first().sourceBundleIdentifier, QStringLiteral("org.example.Editor"));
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
    waitPollPeriods(2); // more looks of the loop: nothing changes, nothing is read
    settle();
    EXPECT_EQ(contents(), (QStringList{"two", "one"}));
    EXPECT_EQ(pasteboard.sessionsStarted() - sessionsBefore, 2);
}

// Where the display reports every change, the reports alone drive capture: nothing wakes on a timer.
TEST_F(ClipboardMonitorTest, ReportedChangesAloneDriveCaptureWithoutATimer) {
    pasteboard.setReportsEveryChange(true);
    monitor->start();
    settle();
    EXPECT_TRUE(monitor->findChildren<QTimer*>().isEmpty());
    pasteboard.copyText(QStringLiteral("reported"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.clips().size() == 1; }, 3000));
    EXPECT_EQ(contents(), QStringList{"reported"});
}

// A desktop that does not say which application is in front: copies are captured without a source
// while nothing is excluded, and not at all while something is, and the user is told.
TEST_F(ClipboardMonitorTest, ExclusionsThatCannotBeCheckedStopCaptureUntilNoneRemain) {
    workspace.setTellsFrontmostApplication(false);
    QList<bool> told;
    QObject::connect(monitor.get(), &ClipboardMonitor::exclusionsUncheckableChanged,
                     [&](bool uncheckable) { told.append(uncheckable); });

    pasteboard.copyText(QStringLiteral("nothing excluded"));
    look();
    preferences.addExcludedBundleIdentifier(QStringLiteral("org.example.Vault"));
    pasteboard.copyText(QStringLiteral("perhaps from the vault"));
    look();
    pasteboard.copyText(QStringLiteral("perhaps from the vault too"));
    look();
    EXPECT_TRUE(monitor->exclusionsUncheckable());
    preferences.removeExcludedBundleIdentifier(QStringLiteral("org.example.Vault"));
    pasteboard.copyText(QStringLiteral("nothing excluded again"));
    look();

    EXPECT_EQ(contents(), (QStringList{"nothing excluded again", "nothing excluded"}));
    EXPECT_FALSE(store.clips().first().sourceApplicationName);
    EXPECT_EQ(told, (QList<bool>{true, false}));
}

TEST_F(ClipboardMonitorTest, OwnWriteInsideOneActionIsNotCapturedByTheChangeNotice) {
    monitor->start();
    settle();
    // The paste writes and records the count in one main-thread action; the notice is handled after.
    pasteboard.writeText(QStringLiteral("pasted"));
    monitor->ignoreChange(pasteboard.changeCount());
    waitPollPeriods(2);
    settle();
    EXPECT_TRUE(store.clips().isEmpty());
}

// When the owner goes away, the clipboard gets the newest clip back only when that clip is what it
// held last. Each case leads up to the owner leaving; `kept` is the text on the clipboard afterwards
// (none: left empty).
struct OwnerLeavesCase {
    const char* name;
    std::function<void(ClipboardMonitorTest&)> before;
    std::optional<QString> kept;
    friend void PrintTo(const OwnerLeavesCase& c, std::ostream* os) { *os << c.name; }
};

class OwnerLeavesTest : public ClipboardMonitorTest, public ::testing::WithParamInterface<OwnerLeavesCase> {};

TEST_P(OwnerLeavesTest, ClipboardIsTakenBackOnlyWithTheClipItLastHeld) {
    int writes = 0;
    QObject::connect(monitor.get(), &ClipboardMonitor::takeBackRequested, [&](const Clip& clip) {
        ++writes;
        pasteboard.writeText(clip.content);
    });
    pasteboard.copyText(QStringLiteral("older"));
    look();
    GetParam().before(*this);

    pasteboard.ownerLeaves();
    look();
    if (GetParam().kept) {
        EXPECT_TRUE(pasteboard.hasOwner());
        EXPECT_EQ(pasteboard.bytes(clipboardformat::plainTextUtf8), GetParam().kept->toUtf8());
    } else {
        EXPECT_FALSE(pasteboard.hasOwner());
    }
    // Our own write is not read, let alone captured again, and leads to nothing more.
    const QStringList stack = contents();
    const int sessions = pasteboard.sessionsStarted();
    look();
    QTest::qWait(50);
    look();
    EXPECT_EQ(contents(), stack);
    EXPECT_EQ(pasteboard.sessionsStarted(), sessions);
    EXPECT_EQ(writes, GetParam().kept ? 1 : 0);
}

const auto copyAndLook = [](const QString& text) {
    return [text](ClipboardMonitorTest& t) {
        t.pasteboard.copyText(text);
        t.look();
    };
};

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnerLeavesTest,
    ::testing::Values(
        OwnerLeavesCase{"captured", copyAndLook(QStringLiteral("kept")), QStringLiteral("kept")},
        OwnerLeavesCase{"excludedApplication",
                        [](ClipboardMonitorTest& t) {
                            t.preferences.addExcludedBundleIdentifier(QStringLiteral("org.example.Vault"));
                            t.setFrontmost(QStringLiteral("org.example.Vault"), QStringLiteral("Vault"));
                            copyAndLook(QStringLiteral("from the vault"))(t);
                        },
                        std::nullopt},
        OwnerLeavesCase{"markedSecret",
                        [](ClipboardMonitorTest& t) {
                            t.pasteboard.copy({{clipboardformat::plainTextUtf8, "password"},
                                               {QStringLiteral("x-kde-passwordManagerHint"), "secret"}});
                            t.look();
                        },
                        std::nullopt},
        OwnerLeavesCase{"overTheSizeLimit",
                        copyAndLook(QString(ClipboardReader::maximumTextBytes + 1, QLatin1Char('x'))),
                        std::nullopt},
        OwnerLeavesCase{"copiedWhilePaused",
                        [](ClipboardMonitorTest& t) {
                            t.monitor->setPaused(true);
                            copyAndLook(QStringLiteral("while paused"))(t);
                            t.monitor->setPaused(false);
                        },
                        std::nullopt},
        OwnerLeavesCase{"pausedWhenTheOwnerLeaves",
                        [](ClipboardMonitorTest& t) {
                            copyAndLook(QStringLiteral("captured"))(t);
                            t.monitor->setPaused(true);
                        },
                        std::nullopt},
        OwnerLeavesCase{
            "copyNeverLookedAt",
            [](ClipboardMonitorTest& t) { t.pasteboard.copyText(QStringLiteral("gone at once")); },
            std::nullopt},
        OwnerLeavesCase{"clipDeletedMeanwhile",
                        [](ClipboardMonitorTest& t) {
                            copyAndLook(QStringLiteral("deleted"))(t);
                            t.store.remove(t.store.clips().first().id);
                        },
                        std::nullopt},
        OwnerLeavesCase{"ourOwnPasteGivenUp",
                        [](ClipboardMonitorTest& t) {
                            t.pasteboard.writeText(QStringLiteral("older"));
                            t.monitor->ignoreChange(t.pasteboard.changeCount());
                            t.look();
                        },
                        std::nullopt}),
    [](const ::testing::TestParamInfo<OwnerLeavesCase>& info) { return std::string(info.param.name); });

// A quitting owner asks us to keep its contents; each case says what is on the clipboard then and
// whether we answer that we keep it.
struct KeepRequestCase {
    const char* name;
    std::function<void(ClipboardMonitorTest&)> before;
    bool kept;
    friend void PrintTo(const KeepRequestCase& c, std::ostream* os) { *os << c.name; }
};

class KeepRequestTest : public ClipboardMonitorTest, public ::testing::WithParamInterface<KeepRequestCase> {};

TEST_P(KeepRequestTest, AnswersWhetherTheContentsAreKept) {
    GetParam().before(*this);
    const quint64 request = pasteboard.requestKeep();
    settle();
    EXPECT_EQ(pasteboard.keepAnswer(request), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeepRequestTest,
    ::testing::Values(
        KeepRequestCase{"captured", copyAndLook(QStringLiteral("kept")), true},
        // The request comes before the look at the change: the change is looked at first.
        KeepRequestCase{"copyNotYetLookedAt",
                        [](ClipboardMonitorTest& t) { t.pasteboard.copyText(QStringLiteral("just copied")); },
                        true},
        KeepRequestCase{"ourOwnPaste",
                        [](ClipboardMonitorTest& t) {
                            t.pasteboard.writeText(QStringLiteral("pasted"));
                            t.monitor->ignoreChange(t.pasteboard.changeCount());
                            t.look();
                        },
                        true},
        KeepRequestCase{"paused",
                        [](ClipboardMonitorTest& t) {
                            copyAndLook(QStringLiteral("captured"))(t);
                            t.monitor->setPaused(true);
                        },
                        false},
        KeepRequestCase{"markedSecret",
                        [](ClipboardMonitorTest& t) {
                            t.pasteboard.copy({{clipboardformat::plainTextUtf8, "password"},
                                               {QStringLiteral("x-kde-passwordManagerHint"), "secret"}});
                        },
                        false},
        KeepRequestCase{"whatWasThereAtStart", [](ClipboardMonitorTest&) {}, false},
        // The owner copied anew and asks before the notice of that copy has come: the contents read
        // then are not the clip held, which must not be answered for.
        KeepRequestCase{"copyNoticedLater",
                        [](ClipboardMonitorTest& t) {
                            copyAndLook(QStringLiteral("captured"))(t);
                            t.pasteboard.copyTextNoticedLater(QStringLiteral("newer"));
                        },
                        false}),
    [](const ::testing::TestParamInfo<KeepRequestCase>& info) { return std::string(info.param.name); });

// An excluded application that quits asks us to keep its copy: refused, and nothing of the copy is
// asked for on the way (its data was never read when it was copied either).
TEST_F(ClipboardMonitorTest, AKeepRequestForAnExcludedCopyReadsNothing) {
    preferences.addExcludedBundleIdentifier(QStringLiteral("org.example.Vault"));
    setFrontmost(QStringLiteral("org.example.Vault"), QStringLiteral("Vault"));
    pasteboard.copyText(QStringLiteral("secret"));
    look();
    const qsizetype before = pasteboard.requests().size();
    const quint64 request = pasteboard.requestKeep();
    settle();
    EXPECT_EQ(pasteboard.keepAnswer(request), false);
    EXPECT_EQ(pasteboard.requests().mid(before).join(u' ').toStdString(), "");
    EXPECT_TRUE(store.clips().isEmpty());
}

// The owner is asked while the read of its copy is still under way, and quits before the answer: the
// answer waits for the read, and the clipboard is taken back once it is known.
TEST_F(ClipboardMonitorTest, KeepRequestWaitsForTheReadUnderWay) {
    QObject::connect(monitor.get(), &ClipboardMonitor::takeBackRequested,
                     [&](const Clip& clip) { pasteboard.writeText(clip.content); });
    pasteboard.holdReads();
    pasteboard.copyText(QStringLiteral("slow owner"));
    monitor->checkPasteboard();
    const quint64 request = pasteboard.requestKeep();
    EXPECT_FALSE(pasteboard.keepAnswer(request));
    pasteboard.releaseReads();
    settle();
    EXPECT_EQ(pasteboard.keepAnswer(request), true);

    // A later request whose owner quits before its read comes back is refused, and the clipboard is
    // still taken back with the clip it held.
    pasteboard.holdReads();
    const quint64 second = pasteboard.requestKeep();
    pasteboard.ownerLeaves();
    monitor->checkPasteboard();
    EXPECT_EQ(pasteboard.keepAnswer(second), false);
    pasteboard.releaseReads();
    settle();
    EXPECT_EQ(pasteboard.bytes(clipboardformat::plainTextUtf8), QByteArray("slow owner"));
    EXPECT_EQ(contents(), QStringList{"slow owner"});
}

} // namespace
