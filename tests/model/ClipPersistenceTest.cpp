/*
 * Runs the clip archive and the atomic writer beneath it against real files in temporary folders,
 * and checks what ends up on disk as well as what loads back. Many tests go one of two ways: save
 * clips and inspect the bytes, mode and neighbouring files, or plant bytes under the archive's
 * name and see how they are read. load() yields just the clips, so tests that must tell a missing,
 * unreadable or non-regular file apart call read() and look at its status. The closing test kills
 * a separate writer process mid-save to show that replacing the archive is all or nothing.
 */
#include "model/ClipPersistence.h"

#include "model/AtomicFile.h"
#include "model/ClipJson.h"
#include "model/UserFile.h"

#include "ArchiveCrashStacks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <thread>

namespace {

// The capture time is overwritten with a fixed value whose fraction, .375, is 3/8 and so exact in
// binary. Tests that compare saved and loaded clips with == therefore don't depend on the clock.
Clip makeClip(const QString& content, ClipKind kind = ClipKind::text) {
    Clip c = Clip::captured(content, kind);
    c.capturedAt = Timestamp{790'000'000.375};
    return c;
}

// A file that can't be opened gives a null array, which compares equal to an empty one. A test
// that must tell a missing file from an empty one needs its own existence check.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Has to return void because ASSERT_TRUE returns from the enclosing function; a failed open ends
// this helper but not the calling test. Parent folders are not created, so callers make them
// first. The QFile destructor closes the file, which flushes the bytes before the caller reads
// them back.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The mask drops the file type bits: a private regular file has st_mode 0100600, which becomes
// 0600. A failed stat gives 0, which matches neither 0600 nor 0700, so a missing file fails the
// mode checks.
mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Files in `folder` other than the archive (temporary files left behind).
QStringList strayFiles(const QString& folder) {
    // QDir::Hidden is needed because the temporary files of a save start with a dot. Subfolders
    // are not listed, and a folder that doesn't exist gives an empty list.
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    names.removeAll(QStringLiteral("clips.json"));
    return names;
}

// GoogleTest builds a new fixture object for each test, so tests share no files, and the
// QTemporaryDir deletes its tree when the fixture goes.
class ClipPersistenceTest : public ::testing::Test {
  protected:
    QTemporaryDir root;
    // Gives a path without creating the folder. Some tests rely on its absence; those that plant
    // files there call mkpath first.
    QString folder() const { return root.filePath(QStringLiteral("Vellumo")); }
};

} // namespace

TEST_F(ClipPersistenceTest, FileIsClipsJsonInTheGivenFolder) {
    ClipPersistence persistence(folder());
    EXPECT_EQ(persistence.fileURL(), folder() + QStringLiteral("/clips.json"));
}

TEST_F(ClipPersistenceTest, DefaultFolderIsVellumoUnderXdgDataHome) {
    // A null result means the variable was unset, which differs from set but empty, so the end of
    // the test can restore exactly what was there. The check in between is an EXPECT because an
    // ASSERT would return early and leak the changed variable into later tests.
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
    const ClipPersistence::Contents contents = persistence.read();
    EXPECT_TRUE(contents.clips.isEmpty());
    EXPECT_EQ(contents.status, ClipPersistence::Status::missing);
    EXPECT_FALSE(QFileInfo::exists(folder()));
}

TEST_F(ClipPersistenceTest, SaveOfEmptyListWritesVersionTwoAndNoClips) {
    ClipPersistence persistence(folder());
    persistence.save({});
    // Comparing raw bytes pins the key order and the lack of whitespace. Other tests here patch
    // the saved text by exact match and depend on that layout.
    EXPECT_EQ(readAll(persistence.fileURL()), QByteArray(R"({"version":2,"clips":[]})"));
    EXPECT_TRUE(persistence.load().isEmpty());
}

TEST_F(ClipPersistenceTest, SaveThenLoadGivesEqualClipsInOrder) {
    ClipPersistence persistence(folder());
    Clip image = makeClip(QStringLiteral("Image 2×2"), ClipKind::image);
    // Five million bytes take the round trip through a large payload, while the other clips stay
    // tiny. The list comparison below then checks order and contents together.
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
    // Three levels are missing below the root. The outermost, a, is checked as well as the last
    // one, since a parent folder made with default permissions would be easy to overlook.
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
    // Sets mode 0604. The save must end at 0600, so the replacement may not inherit the mode of
    // the file it replaces.
    QFile::setPermissions(persistence.fileURL(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    persistence.save({makeClip(QStringLiteral("x"))});
    EXPECT_EQ(modeOf(persistence.fileURL()), 0600u);
}

TEST_F(ClipPersistenceTest, OtherVersionsLoadEmptyAndTheFileStays) {
    ClipPersistence persistence(folder());
    persistence.save({makeClip(QStringLiteral("x"))});
    QByteArray bytes = readAll(persistence.fileURL());
    // If the writer's layout changed and this text were not found, the file would stay valid and
    // the checks for an empty load would fail, so the test can't pass by accident.
    bytes.replace(R"("version":2)", R"("version":1)");
    writeFile(persistence.fileURL(), bytes);
    const ClipPersistence::Contents contents = persistence.read();
    EXPECT_TRUE(contents.clips.isEmpty());
    EXPECT_EQ(contents.status, ClipPersistence::Status::unreadable);
    EXPECT_EQ(readAll(persistence.fileURL()), bytes);
}

TEST_F(ClipPersistenceTest, OneUnreadableClipEmptiesTheWholeLoad) {
    ClipPersistence persistence(folder());
    persistence.save({makeClip(QStringLiteral("a")), makeClip(QStringLiteral("b"))});
    QByteArray bytes = readAll(persistence.fileURL());
    // The last match belongs to clip b, which leaves clip a intact: one bad entry must empty the
    // list rather than be skipped. The 13 below is the length of "kind":"text" with its quotes, 6
    // + 1 + 6.
    const qsizetype at = bytes.lastIndexOf(R"("kind":"text")");
    bytes.replace(at, 13, R"("kind":"link")");
    writeFile(persistence.fileURL(), bytes);
    const ClipPersistence::Contents contents = persistence.read();
    EXPECT_TRUE(contents.clips.isEmpty());
    EXPECT_EQ(contents.status, ClipPersistence::Status::unreadable);
}

TEST_F(ClipPersistenceTest, ExtraKeysLoadNormally) {
    ClipPersistence persistence(folder());
    QDir().mkpath(folder());
    // Unknown keys appear at the top level ahead of version and inside a clip between known keys,
    // with nested arrays and objects that have to be skipped whole. The clip also has no image,
    // file or source keys, so those must be optional.
    writeFile(persistence.fileURL(),
              R"({"app":{"n":[1,2]},"version":2,"clips":[{"id":"00112233-4455-6677-8899-aabbccddeeff",)"
              R"("future":[{"x":null}],"content":"hi","kind":"url","capturedAt":1.5,"isPinned":true}]})");
    const QList<Clip> clips = persistence.load();
    // An ASSERT, since indexing an empty list below would be out of bounds.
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
    // The long runs of brackets would exhaust the stack of a parser that recurses without a depth
    // limit. Cutting one byte removes just the final brace. The image comes first and makes up
    // nearly the whole archive, so the byte at the halfway point lies inside its data, and the
    // last three entries damage that string with a quote, a backslash and an equals sign.
    // QByteArray(good) makes a copy because replace() edits in place.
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
        const ClipPersistence::Contents contents = persistence.read();
        // Some of these inputs are megabytes long, so the failure message shows the first 60 bytes
        // at most.
        EXPECT_TRUE(contents.clips.isEmpty()) << bytes.left(60).constData();
        EXPECT_EQ(contents.status, ClipPersistence::Status::unreadable) << bytes.left(60).constData();
        EXPECT_EQ(readAll(persistence.fileURL()), bytes);
    }
    // The undamaged archive must load, which shows that the failures above came from the damage
    // and not from the starting bytes.
    writeFile(persistence.fileURL(), good);
    EXPECT_EQ(persistence.load().size(), 2);
}

TEST_F(ClipPersistenceTest, SweepRemovesOnlyTemporaryFilesOfOurSaves) {
    ClipPersistence persistence(folder());
    QDir().mkpath(folder());
    // Near misses that the sweep has to spare. The third differs from the real leftover below by
    // one extra character: seven after the last dash instead of six.
    const QStringList users{QStringLiteral("clips.json.backup.tmp"), QStringLiteral("clips.json.Ab3dEf.tmp"),
                            QStringLiteral(".clips.json.vellumo-save-Ab3dEf7"), QStringLiteral("other.json")};
    for (const QString& name : users)
        writeFile(folder() + QLatin1Char('/') + name, "the user's");
    writeFile(folder() + QStringLiteral("/.clips.json.vellumo-save-Ab3dEf"), "half a save");
    // The word "folder" also has six characters, so this name fits the pattern of a leftover and
    // must survive because it is a directory. strayFiles doesn't list directories, hence the
    // separate check at the end.
    QDir().mkpath(folder() + QStringLiteral("/.clips.json.vellumo-save-folder"));

    persistence.save({makeClip(QStringLiteral("x"))}); // saves leave the sweep to the start
    EXPECT_TRUE(QFileInfo::exists(folder() + QStringLiteral("/.clips.json.vellumo-save-Ab3dEf")));

    persistence.removeLeftoverTemporaryFiles();
    QStringList left = strayFiles(folder());
    left.sort();
    QStringList expected = users;
    expected.sort();
    EXPECT_EQ(left, expected);
    EXPECT_TRUE(QFileInfo(folder() + QStringLiteral("/.clips.json.vellumo-save-folder")).isDir());
    EXPECT_EQ(persistence.load().size(), 1);
}

// Whatever sits under the archive's name without being a regular file was not written by us: it is
// read as nothing, without blocking (a FIFO with no writer would hang an ordinary open), and neither
// followed nor deleted.
TEST_F(ClipPersistenceTest, NonRegularFilesAreNeitherReadNorRemoved) {
    ClipPersistence persistence(folder());
    QDir().mkpath(folder());
    const QString path = persistence.fileURL();
    const QString elsewhere = root.filePath(QStringLiteral("elsewhere.json"));
    // The link's target is a valid archive, so a reader that followed the link would return a clip
    // and fail the test instead of merely finding nothing.
    const QByteArray linked = *cliparchive::encodeArchive({makeClip(QStringLiteral("linked"))});
    writeFile(elsewhere, linked);

    // make puts one kind of object at the archive's path and returns whether that worked. It needs
    // the path to be free, which is why the loop clears it after each case.
    struct Case {
        const char* name;
        std::function<bool()> make;
    };
    const Case cases[] = {
        {"fifo", [&] { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }},
        {"folder", [&] { return QDir().mkpath(path); }},
        {"symbolic link", [&] { return QFile::link(elsewhere, path); }},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.make()) << c.name;
        const ClipPersistence::Contents contents = persistence.read();
        EXPECT_EQ(contents.status, ClipPersistence::Status::notAFile) << c.name;
        EXPECT_TRUE(contents.clips.isEmpty()) << c.name;
        EXPECT_FALSE(persistence.setAside()) << c.name;
        persistence.deleteFile();
        // exists() follows links and is false for a dangling one; the isSymLink() test keeps the
        // check about the entry itself.
        EXPECT_TRUE(QFileInfo(path).exists() || QFileInfo(path).isSymLink()) << c.name;
        // isDir() follows links too, so links are excluded before anything is removed recursively.
        // QFile::remove unlinks the FIFO or the link and leaves the link's target in place.
        QFileInfo(path).isDir() && !QFileInfo(path).isSymLink() ? QDir(path).removeRecursively()
                                                                : QFile::remove(path);
    }
    EXPECT_EQ(readAll(elsewhere), linked);
}

TEST_F(ClipPersistenceTest, UnreadableArchiveIsSetAsidePrivatelyAndOnlyTheNewestCopiesStay) {
    ClipPersistence persistence(folder());
    QDir().mkpath(folder());
    const QString path = persistence.fileURL();
    // Shares the prefix of the set-aside copies but has no timestamp after it, so it must neither
    // be pruned nor count towards the copies that are kept.
    writeFile(path + QStringLiteral(".unreadable-mine"), "named by the user");

    // Five failed starts, two of them in the same second.
    const QDateTime start(QDate(2026, 12, 15), QTime(9, 30, 0));
    const QDateTime times[] = {start, start.addSecs(60), start.addSecs(60), start.addDays(1),
                               start.addDays(2)};
    QStringList kept;
    for (int i = 0; i < 5; ++i) {
        const QByteArray bytes = "not json " + QByteArray::number(i);
        writeFile(path, bytes);
        QFile::setPermissions(path,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        // Calls the function beneath persistence.setAside() directly because it takes the time as
        // an argument, which makes the names predictable.
        const std::optional<QString> moved = userfile::setAside(path, times[i]);
        ASSERT_TRUE(moved) << i;
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_EQ(readAll(*moved), bytes);
        EXPECT_EQ(modeOf(*moved), 0600u);
        kept.append(QFileInfo(*moved).fileName());
    }
    // These are the names given at each move, some of them pruned since. The third start falls in
    // the same second as the second, 09:31:00, and gets the suffix -1 instead of overwriting that
    // copy.
    EXPECT_EQ(kept,
              (QStringList{"clips.json.unreadable-20261215-093000", "clips.json.unreadable-20261215-093100",
                           "clips.json.unreadable-20261215-093100-1", "clips.json.unreadable-20261216-093000",
                           "clips.json.unreadable-20261217-093000"}));
    // Of the five copies the three newest remain. Within the shared second the one with -1 counts
    // as newer, so the plain 093100 copy is gone along with 093000. In the sorted list, digits
    // come before the m of mine.
    QStringList left = strayFiles(folder());
    left.sort();
    EXPECT_EQ(left,
              (QStringList{"clips.json.unreadable-20261215-093100-1", "clips.json.unreadable-20261216-093000",
                           "clips.json.unreadable-20261217-093000", "clips.json.unreadable-mine"}));

    // Through the archive object, with the clock.
    writeFile(path, "{\"version\":3,\"clips\":[]}");
    const std::optional<QString> moved = persistence.setAside();
    ASSERT_TRUE(moved);
    EXPECT_TRUE(QFileInfo(*moved).fileName().startsWith(QStringLiteral("clips.json.unreadable-")));
    // Moving the file away frees the archive's name, so the next read reports missing instead of
    // unreadable again.
    EXPECT_EQ(persistence.read().status, ClipPersistence::Status::missing);
    EXPECT_FALSE(persistence.setAside()); // nothing left to move
}

TEST_F(ClipPersistenceTest, FailedEncodingKeepsTheOldFile) {
    ClipPersistence persistence(folder());
    const QList<Clip> old{makeClip(QStringLiteral("old"))};
    persistence.save(old);
    Clip broken = makeClip(QStringLiteral("new"));
    // JSON has no way to write NaN, so this clip can't be encoded. It comes second in the list, so
    // the failure arrives after a good clip and must still discard the whole save.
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
    // Both captures are copies, and a lambda without mutable sees them as const, so
    // ClipPersistence must stay copyable and save() callable on a const object. Joining before the
    // load guarantees that the save has finished.
    std::thread saver([persistence, copy = stack] { persistence.save(copy); });
    saver.join();
    EXPECT_EQ(persistence.load(), stack);
}

TEST(AtomicFile, DestroyedWithoutCommitLeavesTheTargetAlone) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.json"));
    ASSERT_TRUE(AtomicFile::writeAll(path, "one"));
    {
        // The inner scope ends without commit(), so the destructor has to drop the 3,000,000
        // written bytes and remove the temporary file. The later writeAll shows that an abandoned
        // write doesn't block the next one.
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
    // The folder sub doesn't exist yet; opening and committing the file must create it, with mode
    // 0700 as checked at the end.
    const QString path = dir.filePath(QStringLiteral("sub/f.bin"));
    QByteArray expected;
    AtomicFile file(path);
    ASSERT_TRUE(file.open());
    std::mt19937 rng(1);
    for (int i = 0; i < 200; ++i) {
        // Every tenth piece, starting with the first, can reach 2,999,999 bytes and the others
        // 4,999, so large writes keep landing between small ones. If the two took different routes
        // to disk without keeping order, the comparison would show it. The fixed seed repeats the
        // same sizes on each run.
        const QByteArray piece = crashtest::patternBytes(rng() % (i % 10 == 0 ? 3'000'000 : 5000), i);
        ASSERT_TRUE(file.write(piece));
        expected += piece;
    }
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(readAll(path), expected);
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("sub"))), 0700u);
}

TEST(AtomicFile, FailsWhereItCannotWrite) {
    // Folders can't be created under /proc even by root, so this fails whichever user runs the
    // tests, unlike a folder made read-only by its mode.
    EXPECT_FALSE(AtomicFile::writeAll(QStringLiteral("/proc/vellumo-cannot-exist/f"), "x"));
    EXPECT_FALSE(AtomicFile::writeAll(QString(), "x"));
}

// A writer process saves two stacks in turn and is killed (SIGKILL) at random moments; after each
// kill the archive must load as one of the two stacks, never as a broken or empty file.
TEST_F(ClipPersistenceTest, SaveKilledAtAnyMomentLeavesOldOrNew) {
#ifndef VELLUMO_ARCHIVE_WRITER_CHILD
    GTEST_SKIP() << "the writer child program is not built";
#else
    // The comparison needs crashtest::stack to give equal clips for the same number in this
    // process and in the child.
    const QList<Clip> stacks[2] = {crashtest::stack(0), crashtest::stack(1)};
    ClipPersistence persistence(folder());
    std::mt19937 rng(20240601);
    constexpr int kills = 40;
    int foundOld = 0, foundNew = 0, killedMidWrite = 0;
    for (int round = 0; round < kills; ++round) {
        QProcess child;
        child.start(QStringLiteral(VELLUMO_ARCHIVE_WRITER_CHILD), {folder()});
        ASSERT_TRUE(child.waitForStarted(10'000));
        // Waiting for the child's first output keeps the first kill from landing before any
        // archive exists, when the load would be empty and match neither stack. Later rounds start
        // from the archive left by the round before and need no wait.
        if (round == 0) {
            // The first complete save; before it there is nothing to keep.
            ASSERT_TRUE(child.waitForReadyRead(30'000));
        }
        // Somewhere inside one of the next few saves (each takes some milliseconds).
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 150'000));
        // On Unix this sends SIGKILL, so no destructor in the child gets to tidy up and a
        // half-written temporary file stays behind. Waiting for the exit before loading ensures
        // that the child can't change the folder during the checks.
        child.kill();
        ASSERT_TRUE(child.waitForFinished(10'000));

        const QList<Clip> loaded = persistence.load();
        const bool isOld = loaded == stacks[0];
        const bool isNew = loaded == stacks[1];
        // An ASSERT stops at the first bad round, which leaves the round number in the message and
        // no further saves over the evidence.
        ASSERT_TRUE(isOld || isNew) << "round " << round << ": loaded " << loaded.size() << " clips";
        (isOld ? foundOld : foundNew)++;
        // The sweep of the last round removed older leftovers, so a temporary file here is the one that
        // the killed save was writing; the next start's sweep removes it.
        if (!strayFiles(folder()).isEmpty())
            ++killedMidWrite;
        persistence.removeLeftoverTemporaryFiles();
        ASSERT_TRUE(strayFiles(folder()).isEmpty());
    }
    std::printf("[ crash    ] %d kills: stack 0 found %d times, stack 1 %d times; %d kills came mid-write\n",
                kills, foundOld, foundNew, killedMidWrite);
    EXPECT_GT(killedMidWrite, 0); // the kills did land inside saves
#endif
}
