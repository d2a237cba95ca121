#include "model/ClipPersistence.h"

#include "model/AtomicFile.h"
#include "model/ClipJson.h"

#include "ArchiveCrashStacks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <random>
#include <sys/stat.h>
#include <thread>

namespace {

Clip makeClip(const QString& content, ClipKind kind = ClipKind::text) {
    Clip c = Clip::captured(content, kind);
    c.capturedAt = Timestamp{790'000'000.375};
    return c;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Files in `folder` other than the archive (temporary files left behind).
QStringList strayFiles(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    names.removeAll(QStringLiteral("clips.json"));
    return names;
}

class ClipPersistenceTest : public ::testing::Test {
  protected:
    QTemporaryDir root;
    QString folder() const { return root.filePath(QStringLiteral("Vellumo")); }
};

} // namespace

TEST_F(ClipPersistenceTest, FileIsClipsJsonInTheGivenFolder) {
    ClipPersistence persistence(folder());
    EXPECT_EQ(persistence.fileURL(), folder() + QStringLiteral("/clips.json"));
}

TEST_F(ClipPersistenceTest, DefaultFolderIsVellumoUnderXdgDataHome) {
    const QByteArray old = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.path()));
    ClipPersistence persistence;
    EXPECT_EQ(persistence.fileURL(), root.path() + QStringLiteral("/Vellumo/clips.json"));
    if (old.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", old);
}

TEST_F(ClipPersistenceTest, LoadWithoutFileIsEmptyAndCreatesNothing) {
    ClipPersistence persistence(folder());
    EXPECT_TRUE(persistence.load().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder()));
}

TEST_F(ClipPersistenceTest, SaveOfEmptyListWritesVersionTwoAndNoClips) {
    ClipPersistence persistence(folder());
    persistence.save({});
    EXPECT_EQ(readAll(persistence.fileURL()), QByteArray(R"({"version":2,"clips":[]})"));
    EXPECT_TRUE(persistence.load().isEmpty());
}

TEST_F(ClipPersistenceTest, SaveThenLoadGivesEqualClipsInOrder) {
    ClipPersistence persistence(folder());
    Clip image = makeClip(QStringLiteral("Image 2×2"), ClipKind::image);
    image.imageData = crashtest::patternBytes(5'000'000, 3);
    image.isPinned = true;
    Clip files = makeClip(QStringLiteral("a.txt, b c.png"), ClipKind::file);
    files.fileURLs = QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/x/a.txt")),
                                 QUrl::fromLocalFile(QStringLiteral("/y/b c.png"))};
    files.sourceBundleIdentifier = QStringLiteral("org.gnome.Nautilus");
    files.sourceApplicationName = QStringLiteral("Files");
    const QList<Clip> clips{makeClip(QStringLiteral("newest")), image, files,
                            makeClip(QStringLiteral("oldest"))};
    persistence.save(clips);
    EXPECT_EQ(persistence.load(), clips);
    EXPECT_TRUE(strayFiles(folder()).isEmpty());
}

TEST_F(ClipPersistenceTest, CreatesMissingFoldersPrivately) {
    const QString deep = root.filePath(QStringLiteral("a/b/Vellumo"));
    ClipPersistence persistence(deep);
    persistence.save({makeClip(QStringLiteral("x"))});
    EXPECT_EQ(persistence.load().size(), 1);
    EXPECT_EQ(modeOf(persistence.fileURL()), 0600u);
    EXPECT_EQ(modeOf(deep), 0700u);
    EXPECT_EQ(modeOf(root.filePath(QStringLiteral("a"))), 0700u);
}

TEST_F(ClipPersistenceTest, FileStaysPrivateWhenReplaced) {
    ClipPersistence persistence(folder());
    QDir().mkpath(folder());
    writeFile(persistence.fileURL(), "old");
    QFile::setPermissions(persistence.fileURL(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    persistence.save({makeClip(QStringLiteral("x"))});
    EXPECT_EQ(modeOf(persistence.fileURL()), 0600u);
}

TEST_F(ClipPersistenceTest, OtherVersionsLoadEmptyAndTheFileStays) {
    ClipPersistence persistence(folder());
    persistence.save({makeClip(QStringLiteral("x"))});
    QByteArray bytes = readAll(persistence.fileURL());
    bytes.replace(R"("version":2)", R"("version":1)");
    writeFile(persistence.fileURL(), bytes);
    EXPECT_TRUE(persistence.load().isEmpty());
    EXPECT_EQ(readAll(persistence.fileURL()), bytes);
}

TEST_F(ClipPersistenceTest, OneUnreadableClipEmptiesTheWholeLoad) {
    ClipPersistence persistence(folder());
    persistence.save({makeClip(QStringLiteral("a")), makeClip(QStringLiteral("b"))});
    QByteArray bytes = readAll(persistence.fileURL());
    const qsizetype at = bytes.lastIndexOf(R"("kind":"text")");
    bytes.replace(at, 13, R"("kind":"link")");
    writeFile(persistence.fileURL(), bytes);
    EXPECT_TRUE(persistence.load().isEmpty());
}

TEST_F(ClipPersistenceTest, ExtraKeysLoadNormally) {
    ClipPersistence persistence(folder());
    QDir().mkpath(folder());
    writeFile(persistence.fileURL(),
              R"({"app":{"n":[1,2]},"version":2,"clips":[{"id":"00112233-4455-6677-8899-aabbccddeeff",)"
              R"("future":[{"x":null}],"content":"hi","kind":"url","capturedAt":1.5,"isPinned":true}]})");
    const QList<Clip> clips = persistence.load();
    ASSERT_EQ(clips.size(), 1);
    EXPECT_EQ(clips[0].content, QStringLiteral("hi"));
    EXPECT_EQ(clips[0].kind, ClipKind::url);
}

TEST_F(ClipPersistenceTest, MalformedFilesLoadEmptyAndAreNotModified) {
    ClipPersistence persistence(folder());
    QDir().mkpath(folder());
    Clip image = makeClip(QStringLiteral("Image"), ClipKind::image);
    image.imageData = crashtest::patternBytes(6'000'000, 9); // big enough for the threaded reader
    const QByteArray good = *cliparchive::encodeArchive({image, makeClip(QStringLiteral("t"))});
    const QByteArray bad[] = {
        "",
        "not json",
        "\xFF\xFE{",
        QByteArray(100'000, '['),
        QByteArray(100'000, '{'),
        "{\"version\":2,\"clips\":[" + QByteArray(5000, '[') + "]}",
        good.left(good.size() / 2),
        good.left(good.size() - 1),
        good + "garbage",
        QByteArray(good).replace("\"imageData\":\"", "\"imageData\":\"!"),
        QByteArray(good).replace(good.size() / 2, 1, "\""),
        QByteArray(good).replace(good.size() / 2, 1, "\\"),
        QByteArray(good).replace(good.size() / 2, 1, "="),
    };
    for (const QByteArray& bytes : bad) {
        writeFile(persistence.fileURL(), bytes);
        EXPECT_TRUE(persistence.load().isEmpty()) << bytes.left(60).constData();
        EXPECT_EQ(readAll(persistence.fileURL()), bytes);
    }
    writeFile(persistence.fileURL(), good);
    EXPECT_EQ(persistence.load().size(), 2);
}

TEST_F(ClipPersistenceTest, NextSaveRemovesTemporaryFilesOfKilledSaves) {
    ClipPersistence persistence(folder());
    QDir().mkpath(folder());
    writeFile(folder() + QStringLiteral("/clips.json.Ab3dEf.tmp"), "half a save");
    writeFile(folder() + QStringLiteral("/other.json"), "not ours");
    persistence.save({makeClip(QStringLiteral("x"))});
    EXPECT_EQ(strayFiles(folder()), QStringList{QStringLiteral("other.json")});
}

TEST_F(ClipPersistenceTest, FolderInsteadOfFileLoadsEmpty) {
    ClipPersistence persistence(folder());
    QDir().mkpath(persistence.fileURL());
    EXPECT_TRUE(persistence.load().isEmpty());
}

TEST_F(ClipPersistenceTest, FailedEncodingKeepsTheOldFile) {
    ClipPersistence persistence(folder());
    const QList<Clip> old{makeClip(QStringLiteral("old"))};
    persistence.save(old);
    Clip broken = makeClip(QStringLiteral("new"));
    broken.capturedAt = Timestamp{std::nan("")};
    persistence.save({makeClip(QStringLiteral("fine")), broken});
    EXPECT_EQ(persistence.load(), old);
    EXPECT_TRUE(strayFiles(folder()).isEmpty());
}

TEST_F(ClipPersistenceTest, UnwritableFolderWritesNothing) {
    // A file where the folder should be.
    writeFile(folder(), "in the way");
    ClipPersistence persistence(folder());
    persistence.save({makeClip(QStringLiteral("x"))});
    EXPECT_TRUE(persistence.load().isEmpty());
    EXPECT_EQ(readAll(folder()), QByteArray("in the way"));
}

TEST_F(ClipPersistenceTest, DeleteRemovesTheFileAndKeepsTheFolder) {
    ClipPersistence persistence(folder());
    persistence.deleteFile(); // no file: nothing happens
    persistence.save({makeClip(QStringLiteral("x"))});
    persistence.deleteFile();
    EXPECT_FALSE(QFileInfo::exists(persistence.fileURL()));
    EXPECT_TRUE(QFileInfo(folder()).isDir());
    EXPECT_TRUE(persistence.load().isEmpty());
}

TEST_F(ClipPersistenceTest, SaveRunsOnABackgroundThread) {
    ClipPersistence persistence(folder());
    const QList<Clip> stack = crashtest::stack(1);
    std::thread saver([persistence, copy = stack] { persistence.save(copy); });
    saver.join();
    EXPECT_EQ(persistence.load(), stack);
}

TEST(AtomicFile, DestroyedWithoutCommitLeavesTheTargetAlone) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.json"));
    ASSERT_TRUE(AtomicFile::writeAll(path, "one"));
    {
        AtomicFile file(path);
        ASSERT_TRUE(file.open());
        ASSERT_TRUE(file.write(QByteArray(3'000'000, 'x')));
    }
    EXPECT_EQ(readAll(path), QByteArray("one"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("f.json")});
    ASSERT_TRUE(AtomicFile::writeAll(path, "two"));
    EXPECT_EQ(readAll(path), QByteArray("two"));
    EXPECT_EQ(modeOf(path), 0600u);
}

TEST(AtomicFile, LargeAndSmallWritesKeepTheirOrder) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sub/f.bin"));
    QByteArray expected;
    AtomicFile file(path);
    ASSERT_TRUE(file.open());
    std::mt19937 rng(1);
    for (int i = 0; i < 200; ++i) {
        const QByteArray piece = crashtest::patternBytes(rng() % (i % 10 == 0 ? 3'000'000 : 5000), i);
        ASSERT_TRUE(file.write(piece));
        expected += piece;
    }
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(readAll(path), expected);
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("sub"))), 0700u);
}

TEST(AtomicFile, FailsWhereItCannotWrite) {
    EXPECT_FALSE(AtomicFile::writeAll(QStringLiteral("/proc/vellumo-cannot-exist/f"), "x"));
    EXPECT_FALSE(AtomicFile::writeAll(QString(), "x"));
}

// A writer process saves two stacks in turn and is killed (SIGKILL) at random moments; after each
// kill the archive must load as one of the two stacks, never as a broken or empty file.
TEST_F(ClipPersistenceTest, SaveKilledAtAnyMomentLeavesOldOrNew) {
#ifndef VELLUMO_ARCHIVE_WRITER_CHILD
    GTEST_SKIP() << "the writer child program is not built";
#else
    const QList<Clip> stacks[2] = {crashtest::stack(0), crashtest::stack(1)};
    ClipPersistence persistence(folder());
    std::mt19937 rng(20240601);
    constexpr int kills = 40;
    int foundOld = 0, foundNew = 0, killedMidWrite = 0;
    for (int round = 0; round < kills; ++round) {
        QProcess child;
        child.start(QStringLiteral(VELLUMO_ARCHIVE_WRITER_CHILD), {folder()});
        ASSERT_TRUE(child.waitForStarted(10'000));
        if (round == 0) {
            // The first complete save; before it there is nothing to keep.
            ASSERT_TRUE(child.waitForReadyRead(30'000));
        }
        // Somewhere inside one of the next few saves (each takes some milliseconds).
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 150'000));
        child.kill();
        ASSERT_TRUE(child.waitForFinished(10'000));

        const QList<Clip> loaded = persistence.load();
        const bool isOld = loaded == stacks[0];
        const bool isNew = loaded == stacks[1];
        ASSERT_TRUE(isOld || isNew) << "round " << round << ": loaded " << loaded.size() << " clips";
        (isOld ? foundOld : foundNew)++;
        // Each completed save removes older leftovers, so a temporary file here is the one that the
        // killed save was writing.
        if (!strayFiles(folder()).isEmpty())
            ++killedMidWrite;
    }
    std::printf("[ crash    ] %d kills: stack 0 found %d times, stack 1 %d times; %d kills came mid-write\n",
                kills, foundOld, foundNew, killedMidWrite);
    EXPECT_GT(killedMidWrite, 0); // the kills did land inside saves
#endif
}
