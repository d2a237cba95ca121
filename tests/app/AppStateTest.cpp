#include "app/AppState.h"
#include "app/UpdateUserInterface.h"
#include "model/ClipJson.h"
#include "platform/fake/FakeApplicationCatalogue.h"
#include "platform/fake/FakeCompositor.h"
#include "platform/fake/FakeFileTypeLookup.h"
#include "platform/fake/FakeGlobalShortcut.h"
#include "platform/fake/FakeKeystrokePoster.h"
#include "platform/fake/FakePasteboard.h"
#include "platform/fake/FakeWorkspace.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

class SilentUpdates final : public UpdateUserInterface {
  public:
    void showUpToDate(const AppVersion&) override {}
    void showUpdateAvailable(const UpdateRelease&, const AppVersion&) override {}
    void showCheckFailed(const QString&) override {}
};

class AppStateTest : public ::testing::Test {
  protected:
    QTemporaryDir home;
    std::shared_ptr<FakePasteboard> pasteboard = std::make_shared<FakePasteboard>();
    QString archivePath = home.filePath(QStringLiteral("data/Vellumo/clips.json"));

    std::unique_ptr<AppState> start() {
        PlatformServices platform{pasteboard,
                                  std::make_shared<FakeWorkspace>(),
                                  std::make_shared<FakeFileTypeLookup>(),
                                  std::make_shared<FakeKeystrokePoster>(),
                                  std::make_shared<FakeGlobalShortcut>(),
                                  std::make_shared<FakeApplicationCatalogue>(),
                                  std::make_shared<FakeCompositor>()};
        AppState::Options options;
        options.preferencesFile = home.filePath(QStringLiteral("config/Vellumo/preferences.json"));
        options.archiveDirectory = home.filePath(QStringLiteral("data/Vellumo"));
        options.updates.feedUrl = QUrl(); // no checks
        options.updateUserInterface = [] { return std::make_unique<SilentUpdates>(); };
        return std::make_unique<AppState>(std::move(platform), std::move(options));
    }

    void writePreferences(const QByteArray& json) {
        QDir().mkpath(home.filePath(QStringLiteral("config/Vellumo")));
        QFile file(home.filePath(QStringLiteral("config/Vellumo/preferences.json")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
    }
    void writeArchive(const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(archivePath).path());
        QFile file(archivePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QJsonObject archive() const {
        QFile file(archivePath);
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object()
                                              : QJsonObject();
    }
    QStringList archivedContents() const {
        QStringList contents;
        for (const QJsonValue& clip : archive().value("clips").toArray())
            contents.append(clip.toObject().value("content").toString());
        return contents;
    }

    // Copies text as another program would and waits until the stack has it.
    static void copy(AppState& state, FakePasteboard& pasteboard, const QString& text) {
        pasteboard.copyText(text);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return !state.clipStore().clips().isEmpty() &&
                       state.clipStore().clips().first().content == text;
            },
            5000));
    }
};

TEST_F(AppStateTest, FirstStartCapturesAndSavesEachChange) {
    pasteboard->copyText(QStringLiteral("before start"));
    auto state = start();
    EXPECT_TRUE(state->clipStore().clips().isEmpty());
    EXPECT_FALSE(QFile::exists(archivePath)); // nothing to save yet

    copy(*state, *pasteboard, QStringLiteral("one"));
    copy(*state, *pasteboard, QStringLiteral("two"));
    ASSERT_TRUE(state->waitForPendingSaves(5s));
    EXPECT_EQ(archive().value("version").toInt(), 2);
    EXPECT_EQ(archivedContents(), (QStringList{"two", "one"}));
}

TEST_F(AppStateTest, RestoresWithoutRewritingAndAddsOnTop) {
    Clip pinned = Clip::captured(QStringLiteral("kept"), ClipKind::text);
    pinned.isPinned = true;
    writeArchive(
        *cliparchive::encodeArchive({Clip::captured(QStringLiteral("newest"), ClipKind::text), pinned}));
    const QDateTime written = QFileInfo(archivePath).lastModified();

    auto state = start();
    ASSERT_EQ(state->clipStore().clips().size(), 2);
    EXPECT_TRUE(state->clipStore().clips().last().isPinned);
    EXPECT_TRUE(state->waitForPendingSaves(5s));
    EXPECT_EQ(state->archiveWriter().writesCompleted(), 0);
    EXPECT_EQ(QFileInfo(archivePath).lastModified(), written);

    copy(*state, *pasteboard, QStringLiteral("after restart"));
    ASSERT_TRUE(state->waitForPendingSaves(5s));
    EXPECT_EQ(archivedContents(), (QStringList{"after restart", "newest", "kept"}));
}

TEST_F(AppStateTest, UnreadableArchivesStartEmptyAndAreReplacedByTheNextSave) {
    const QByteArray unreadable[] = {
        R"({"version": 1, "clips": []})",
        R"({"version": 3, "clips": []})",
        "not json",
    };
    for (const QByteArray& bytes : unreadable) {
        writeArchive(bytes);
        auto state = start();
        EXPECT_TRUE(state->clipStore().clips().isEmpty()) << bytes.constData();
        copy(*state, *pasteboard, QStringLiteral("fresh ") + QString::fromLatin1(bytes.left(5)));
        ASSERT_TRUE(state->waitForPendingSaves(5s));
        EXPECT_EQ(archive().value("version").toInt(), 2);
        EXPECT_EQ(archivedContents().size(), 1);
    }
}

TEST_F(AppStateTest, ClearStackOnQuitDeletesTheArchiveAndWritesNone) {
    writeArchive(*cliparchive::encodeArchive({Clip::captured(QStringLiteral("old"), ClipKind::text)}));
    writePreferences(R"({"clearStackOnQuit": true})");
    auto state = start();
    EXPECT_TRUE(state->clipStore().clips().isEmpty());
    EXPECT_FALSE(QFile::exists(archivePath));

    copy(*state, *pasteboard, QStringLiteral("not kept"));
    ASSERT_TRUE(state->waitForPendingSaves(5s));
    EXPECT_EQ(state->clipStore().clips().size(), 1);
    EXPECT_FALSE(QFile::exists(archivePath));

    // Switched off while running: the next save writes the stack.
    state->preferences().setClearStackOnQuit(false);
    state->saveClips();
    ASSERT_TRUE(state->waitForPendingSaves(5s));
    EXPECT_EQ(archivedContents(), QStringList{"not kept"});
}

TEST_F(AppStateTest, BurstOfChangesEndsWithTheNewestStackOnDisk) {
    auto state = start();
    for (int i = 0; i < 200; ++i)
        state->clipStore().add(Clip::captured(QStringLiteral("burst %1").arg(i), ClipKind::text));
    ASSERT_TRUE(state->waitForPendingSaves(10s));
    const QStringList contents = archivedContents();
    ASSERT_EQ(contents.size(), 20);
    EXPECT_EQ(contents.first(), QStringLiteral("burst 199"));
    EXPECT_LE(state->archiveWriter().writesCompleted(), 400); // superseded snapshots may be skipped
}

} // namespace
