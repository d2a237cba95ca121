#include "app/AppState.h"
#include "app/UpdateUserInterface.h"
#include "capture/CaptureFixtures.h"
#include "model/ClipJson.h"
#include "support/FakePlatform.h"
#include "support/ScratchFileSystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

class SilentUpdates final : public UpdateUserInterface {
  public:
    void showUpToDate(const AppVersion&) override {}
    void showUpdateAvailable(const UpdateRelease&, const AppVersion&) override {}
    void showCheckFailed(const QString&) override {}
};

class AppStateTest : public ::testing::Test, protected FakePlatform {
  protected:
    QTemporaryDir home;
    QString archivePath = home.filePath(QStringLiteral("data/Vellumo/clips.json"));
    QString imageFolder = home.filePath(QStringLiteral("cache/Vellumo/Pasted Images"));
    int memoryReturns = 0; // calls of the hook that hands freed memory back

    std::unique_ptr<AppState> start() {
        AppState::Options options;
        options.preferencesFile = home.filePath(QStringLiteral("config/Vellumo/preferences.json"));
        options.archiveDirectory = home.filePath(QStringLiteral("data/Vellumo"));
        options.updates.feedUrl = QUrl(); // no checks
        options.updateUserInterface = [] { return std::make_unique<SilentUpdates>(); };
        options.autostartEntry = home.filePath(QStringLiteral("config/autostart/vellumo.desktop"));
        options.pasteImageFolder = imageFolder;
        options.returnFreedMemory = [this] { ++memoryReturns; };
        return std::make_unique<AppState>(services(), std::move(options));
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
    pasteboard.copyText(QStringLiteral("before start"));
    auto state = start();
    EXPECT_TRUE(state->clipStore().clips().isEmpty());
    EXPECT_FALSE(QFile::exists(archivePath)); // nothing to save yet

    copy(*state, pasteboard, QStringLiteral("one"));
    copy(*state, pasteboard, QStringLiteral("two"));
    ASSERT_TRUE(state->waitForPendingSaves(5s));
    EXPECT_EQ(archive().value("version").toInt(), 2);
    EXPECT_EQ(archivedContents(), (QStringList{"two", "one"}));
    // The event loop has idled meanwhile: without a widget application the panel is not prepared.
    EXPECT_EQ(state->panelController().panel(), nullptr);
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

    copy(*state, pasteboard, QStringLiteral("after restart"));
    ASSERT_TRUE(state->waitForPendingSaves(5s));
    EXPECT_EQ(archivedContents(), (QStringList{"after restart", "newest", "kept"}));
}

// The first save would replace an archive that could not be read (a newer version's, one with a
// damaged clip): it is moved aside first, and the user is told where it is.
TEST_F(AppStateTest, UnreadableArchivesAreSetAsideBeforeTheFirstSave) {
    QByteArray damaged = *cliparchive::encodeArchive({Clip::captured(QStringLiteral("a"), ClipKind::text),
                                                      Clip::captured(QStringLiteral("b"), ClipKind::text)});
    damaged.replace(damaged.lastIndexOf(R"("kind":"text")"), 13, R"("kind":"link")");
    const QByteArray unreadable[] = {
        R"({"version": 1, "clips": []})",
        R"({"version": 3, "clips": []})",
        "not json",
        damaged,
    };
    for (const QByteArray& bytes : unreadable) {
        writeArchive(bytes);
        auto state = start();
        EXPECT_TRUE(state->clipStore().clips().isEmpty()) << bytes.constData();
        EXPECT_FALSE(QFile::exists(archivePath));
        ASSERT_EQ(state->notices().size(), 1);
        const QStringList kept = QDir(QFileInfo(archivePath).path())
                                     .entryList({QStringLiteral("clips.json.unreadable-*")}, QDir::Files);
        ASSERT_FALSE(kept.isEmpty());
        EXPECT_TRUE(state->notices().first().message.contains(kept.last()))
            << qPrintable(state->notices().first().message);
        EXPECT_FALSE(state->clipboardMonitor().isPaused());

        copy(*state, pasteboard, QStringLiteral("fresh ") + QString::fromLatin1(bytes.left(5)));
        ASSERT_TRUE(state->waitForPendingSaves(5s));
        EXPECT_EQ(archivedContents().size(), 1);
        QFile keptFile(QFileInfo(archivePath).path() + QLatin1Char('/') + kept.last());
        ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
        EXPECT_EQ(keptFile.readAll(), bytes);
        QFile::remove(archivePath);
    }
}

// A FIFO under the archive's name is not ours: the start does not hang on it, it is left as it is, and
// the stack is kept in memory only.
TEST_F(AppStateTest, ArchiveThatIsNotAFileIsLeftAndNotSavedOver) {
    QDir().mkpath(QFileInfo(archivePath).path());
    ASSERT_EQ(::mkfifo(QFile::encodeName(archivePath).constData(), 0600), 0);
    auto state = start();
    EXPECT_FALSE(state->savesArchive());
    EXPECT_EQ(state->notices().size(), 1);
    copy(*state, pasteboard, QStringLiteral("in memory"));
    ASSERT_TRUE(state->waitForPendingSaves(5s));
    EXPECT_EQ(state->archiveWriter().writesCompleted(), 0);
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(archivePath).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// Without readable preferences the excluded applications are unknown: capture starts paused, the file
// is kept aside, and resuming captures with the defaults.
TEST_F(AppStateTest, UnreadablePreferencesPauseCaptureUntilResumed) {
    const QByteArray bytes =
        R"({"excludedBundleIdentifiers": ["org.example.Vault"], "maximumStackSize": 101,})";
    writePreferences(bytes);
    auto state = start();
    EXPECT_TRUE(state->clipboardMonitor().isPaused());
    ASSERT_EQ(state->notices().size(), 1);
    const QString folder = home.filePath(QStringLiteral("config/Vellumo"));
    const QStringList kept =
        QDir(folder).entryList({QStringLiteral("preferences.json.unreadable-*")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(state->notices().first().message.contains(kept.first()));
    QFile keptFile(folder + QLatin1Char('/') + kept.first());
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(keptFile.readAll(), bytes);

    pasteboard.copyText(QStringLiteral("while paused"));
    waitPollPeriods(2);
    EXPECT_TRUE(state->clipStore().clips().isEmpty());

    state->clipboardMonitor().setPaused(false);
    copy(*state, pasteboard, QStringLiteral("after resuming"));
    EXPECT_EQ(state->preferences().maximumStackSize(), 20);
    state->preferences().setShowLinkFavicons(false);
    QFile written(folder + QStringLiteral("/preferences.json"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(written.readAll()).object(),
              (QJsonObject{{"showLinkFavicons", false}}));
}

// Memory goes back to the system once a large clip has left and no save holds it any more: after the
// save that follows (its write runs on another thread and holds the stack it writes), or at once when
// no archive is kept. Small clips leaving cost no such call.
TEST_F(AppStateTest, FreedMemoryIsReturnedOnceLargeClipsHaveLeft) {
    for (const bool keepsHistory : {true, false}) {
        SCOPED_TRACE(keepsHistory ? "archive kept" : "session-only history");
        memoryReturns = 0;
        auto state = start();
        state->preferences().setClearStackOnQuit(!keepsHistory);
        const Clip screenshot = Clip::captured(QStringLiteral("Image 2000\u00d71000"), ClipKind::image,
                                               QByteArray(ClipStore::largeClipBytes * 8, 'p'));
        state->clipStore().add(screenshot);
        copy(*state, pasteboard, QStringLiteral("small"));
        ASSERT_TRUE(state->waitForPendingSaves(5s));
        QCoreApplication::processEvents();

        state->clipStore().remove(screenshot.id);
        EXPECT_EQ(memoryReturns, keepsHistory ? 0 : 1); // a save of the stack with it may still run
        EXPECT_TRUE(QTest::qWaitFor([&] { return memoryReturns == 1; }, 5000));

        state->clipStore().remove(state->clipStore().clips().first().id);
        ASSERT_TRUE(state->waitForPendingSaves(5s));
        QCoreApplication::processEvents();
        EXPECT_EQ(memoryReturns, 1);
        state.reset();
        QFile::remove(archivePath);
    }
}

TEST_F(AppStateTest, ClearStackOnQuitDeletesTheArchiveAndWritesNone) {
    writeArchive(*cliparchive::encodeArchive({Clip::captured(QStringLiteral("old"), ClipKind::text)}));
    writePreferences(R"({"clearStackOnQuit": true})");
    auto state = start();
    EXPECT_TRUE(state->clipStore().clips().isEmpty());
    EXPECT_FALSE(QFile::exists(archivePath));

    copy(*state, pasteboard, QStringLiteral("not kept"));
    ASSERT_TRUE(state->waitForPendingSaves(5s));
    EXPECT_EQ(state->clipStore().clips().size(), 1);
    EXPECT_FALSE(QFile::exists(archivePath));

    // Switched off while running: the next save writes the stack.
    state->preferences().setClearStackOnQuit(false);
    state->saveClips();
    ASSERT_TRUE(state->waitForPendingSaves(5s));
    EXPECT_EQ(archivedContents(), QStringList{"not kept"});
}

// The two ways the settings delete the archive: clearing everything leaves an archive without clips;
// switching to no history deletes it for good, also when a save of the whole stack is still being
// written.
TEST_F(AppStateTest, DeletingTheArchiveLeavesNoClipOnDisk) {
    auto state = start();
    copy(*state, pasteboard, QStringLiteral("pinned"));
    state->clipStore().togglePin(state->clipStore().clips().first().id);
    copy(*state, pasteboard, QStringLiteral("plain"));
    state->clipStore().clear();
    state->deleteArchive();
    ASSERT_TRUE(state->waitForPendingSaves(5s));
    EXPECT_TRUE(QFile::exists(archivePath));
    EXPECT_EQ(archivedContents(), QStringList());

    // Megabytes take a while to encode and write: the save is still running when the switch is made.
    for (const QChar letter : QStringLiteral("abcdef"))
        copy(*state, pasteboard, QString(900'000, letter));
    state->preferences().setClearStackOnQuit(true);
    state->deleteArchive();
    ASSERT_TRUE(state->waitForPendingSaves(5s));
    EXPECT_FALSE(QFile::exists(archivePath));
}

// Nothing of the history outlives a run that keeps none: not the archive written before the user
// switched the option on, nor the temporary file of a save that was killed; a file of the user's that
// merely looks like one stays.
TEST_F(AppStateTest, ClearStackOnQuitLeavesNothingBehind) {
    const QString folder = QFileInfo(archivePath).path();
    const QString leftover = folder + QStringLiteral("/.clips.json.vellumo-save-x1Y2z3");
    const QString usersFile = folder + QStringLiteral("/clips.json.backup.tmp");
    auto state = start();
    copy(*state, pasteboard, QStringLiteral("saved before the switch"));
    ASSERT_TRUE(state->waitForPendingSaves(5s));
    ASSERT_TRUE(QFile::exists(archivePath));
    state->preferences().setClearStackOnQuit(true);
    for (const QString& path : {leftover, usersFile}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("history");
    }
    state.reset();
    EXPECT_FALSE(QFile::exists(archivePath));
    EXPECT_FALSE(QFile::exists(leftover));
    EXPECT_TRUE(QFile::exists(usersFile));

    // And at the next start, leftovers of a run that was killed go too.
    QFile file(leftover);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    state = start();
    EXPECT_FALSE(QFile::exists(leftover));
    EXPECT_TRUE(QFile::exists(usersFile));
}

// Copies of the history outside the archive go with it: the unreadable archives set aside at earlier
// starts, and the PNG files that image pastes made (those also at every quit).
TEST_F(AppStateTest, ClearingTheHistoryLeavesNoCopyOfIt) {
    const QString setAside = archivePath + QStringLiteral(".unreadable-20260101-120000");
    auto writeSetAside = [&] {
        QDir().mkpath(QFileInfo(archivePath).path());
        QFile file(setAside);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("an older history");
    };
    const Clip imageClip =
        Clip::captured(QStringLiteral("Image 8×8"), ClipKind::image, encodedImage(8, 8, "png"));
    auto pastedImageFiles = [&] { return QDir(imageFolder).entryList(QDir::Files); };

    writeSetAside();
    auto state = start();
    state->pasteCoordinator().writeClip(imageClip);
    ASSERT_EQ(pastedImageFiles().size(), 1);
    state->deleteArchive();
    EXPECT_FALSE(QFile::exists(setAside));
    EXPECT_TRUE(pastedImageFiles().isEmpty());

    // Quitting removes the image files, and with no history kept, the set-aside copies too.
    state->pasteCoordinator().writeClip(imageClip);
    writeSetAside();
    state.reset();
    EXPECT_TRUE(pastedImageFiles().isEmpty());
    EXPECT_TRUE(QFile::exists(setAside)) << "kept while the history is";
    state = start();
    state->preferences().setClearStackOnQuit(true);
    state.reset();
    EXPECT_FALSE(QFile::exists(setAside));
}

// Destroyed right after a change, the writer still writes it: quitting never leaves the last save
// behind, however big the stack.
// A write holds the stack it writes, on its own thread; once it has ended, the image bytes are the
// store's alone again, so the stack's images are never held twice by a save that is over.
TEST(ArchiveWriter, KeepsNoImageBytesOnceWritten) {
    QTemporaryDir dir;
    ArchiveWriter writer{ClipPersistence(dir.path())};
    const Clip image =
        Clip::captured(QStringLiteral("Image 1\u00d71"), ClipKind::image, QByteArray(1 << 20, 'p'));
    writer.schedule({image});
    writer.waitUntilIdle();
    EXPECT_EQ(writer.writesCompleted(), 1);
    EXPECT_TRUE(image.imageData->isDetached());
}

TEST(ArchiveWriter, DestructionWritesThePendingStackFirst) {
    QTemporaryDir dir;
    const ClipPersistence persistence(dir.filePath(QStringLiteral("Vellumo")));
    Clip image = Clip::captured(QStringLiteral("Image"), ClipKind::image);
    image.imageData = QByteArray(30'000'000, 'p');
    const QList<Clip> first{Clip::captured(QStringLiteral("first"), ClipKind::text)};
    const QList<Clip> last{image, first.first()};
    {
        ArchiveWriter writer(persistence);
        writer.schedule(first);
        writer.schedule(last);
    }
    EXPECT_EQ(persistence.load(), last);
}

TEST_F(AppStateTest, BurstOfChangesEndsWithTheNewestStackOnDisk) {
    auto state = start();
    for (int i = 0; i < 200; ++i)
        state->clipStore().add(Clip::captured(QStringLiteral("burst %1").arg(i), ClipKind::text));
    ASSERT_TRUE(state->waitForPendingSaves(10s));
    const QStringList contents = archivedContents();
    ASSERT_EQ(contents.size(), 20);
    EXPECT_EQ(contents.first(), QStringLiteral("burst 199"));
}

// A full disk: the archive stays whole, the user hears once that saving fails and once that it works
// again, and what was copied meanwhile reaches the disk with the next change after space returns, or
// at quit when no change came.
TEST_F(AppStateTest, FailingSavesAreToldOnceAndCatchUp) {
    const QString data = home.filePath(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(data));
    ScratchFileSystem disk(data, 1 << 20);
    if (disk.problem())
        GTEST_SKIP() << qPrintable(*disk.problem());
    auto state = start();
    QSignalSpy notices(state.get(), &AppState::noticeRaised);
    const auto saved = [&] {
        EXPECT_TRUE(state->waitForPendingSaves(5s));
        QCoreApplication::processEvents(); // the writer's report
    };
    const auto lastTitle = [&] { return notices.isEmpty() ? QString() : notices.last().at(0).toString(); };

    copy(*state, pasteboard, QStringLiteral("one"));
    saved();
    ASSERT_TRUE(disk.fill());
    copy(*state, pasteboard, QStringLiteral("two"));
    saved();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(lastTitle(), QStringLiteral("Vellumo cannot save its clip history"));
    EXPECT_TRUE(state->savesFailing());
    copy(*state, pasteboard, QStringLiteral("three"));
    saved();
    EXPECT_EQ(notices.size(), 1);
    EXPECT_EQ(archivedContents(), QStringList{"one"});

    disk.makeRoom();
    copy(*state, pasteboard, QStringLiteral("four"));
    saved();
    ASSERT_EQ(notices.size(), 2);
    EXPECT_EQ(lastTitle(), QStringLiteral("Vellumo saves its clip history again"));
    EXPECT_EQ(archivedContents(), (QStringList{"four", "three", "two", "one"}));

    ASSERT_TRUE(disk.fill());
    copy(*state, pasteboard, QStringLiteral("five"));
    saved();
    EXPECT_EQ(notices.size(), 3);
    disk.makeRoom();
    state.reset();
    EXPECT_EQ(archivedContents(), (QStringList{"five", "four", "three", "two", "one"}));
}

// A data folder that is read-only at start is told with the other notices of the start, not again
// at the first failed save; the first save that works says so.
TEST_F(AppStateTest, ReadOnlyDataFolderAtStartIsTold) {
    const QString data = home.filePath(QStringLiteral("data"));
    ASSERT_TRUE(QDir().mkpath(data));
    ScratchFileSystem disk(data, 1 << 20);
    if (disk.problem())
        GTEST_SKIP() << qPrintable(*disk.problem());
    writeArchive(*cliparchive::encodeArchive({Clip::captured(QStringLiteral("old"), ClipKind::text)}));
    ASSERT_TRUE(disk.setReadOnly(true));

    auto state = start();
    EXPECT_EQ(state->clipStore().clips().size(), 1);
    ASSERT_EQ(state->notices().size(), 1);
    EXPECT_EQ(state->notices().first().title, QStringLiteral("Vellumo cannot save its clip history"));
    EXPECT_TRUE(state->notices().first().message.contains(QFileInfo(archivePath).path()));
    QSignalSpy notices(state.get(), &AppState::noticeRaised);
    copy(*state, pasteboard, QStringLiteral("while read-only"));
    ASSERT_TRUE(state->waitForPendingSaves(5s));
    QCoreApplication::processEvents();
    EXPECT_TRUE(notices.isEmpty());

    ASSERT_TRUE(disk.setReadOnly(false));
    copy(*state, pasteboard, QStringLiteral("writable again"));
    ASSERT_TRUE(state->waitForPendingSaves(5s));
    QCoreApplication::processEvents();
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.first().at(0).toString(), QStringLiteral("Vellumo saves its clip history again"));
    EXPECT_EQ(archivedContents(), (QStringList{"writable again", "while read-only", "old"}));
}

} // namespace
