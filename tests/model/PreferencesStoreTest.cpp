/*
 * Checks how preferences are read from a JSON file, held in memory and written back, also when the
 * file is damaged or is no regular file. A DefaultsDatabase is built on the path first and gives
 * the file a status; a PreferencesStore then reads and writes its values through it. Tests put raw
 * bytes at the path, build both objects and compare getters, status and the bytes left on disk.
 * While a file counts as unreadable, sets stay in memory; after setAside they join the next write.
 * A second pair of objects on the same path plays the part of a restart.
 */
#include "model/PreferencesStore.h"
#include "model/DefaultsDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

class PreferencesStoreTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    // Initialised from dir, so it has to be declared after it. The subfolder does not exist yet,
    // which leaves its creation to writeFile or to the first write of a preference.
    QString path = dir.filePath(QStringLiteral("Vellumo/preferences.json"));

    // Opening a file does not create its folder, hence mkpath. WriteOnly empties an existing file,
    // so loops can call this again on the same path. A failed ASSERT leaves just this helper, and
    // the calling test runs on.
    void writeFile(const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray fileBytes() const {
        QFile file(path);
        // A missing file and an empty one both give an empty array; tests that care about the
        // difference ask QFile::exists.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Text that does not parse gives an empty object, so a failed or broken write shows up as
    // missing keys.
    QJsonObject fileObject() const { return QJsonDocument::fromJson(fileBytes()).object(); }
};

// Also used where a file exists but cannot be used: whatever is wrong with it, the getters have to
// end at these same values.
void expectDefaults(const PreferencesStore& p) {
    EXPECT_EQ(p.maximumStackSize(), 20);
    EXPECT_FALSE(p.clearStackOnQuit());
    EXPECT_TRUE(p.excludedBundleIdentifiers().isEmpty());
    EXPECT_FALSE(p.hasCompletedOnboarding());
    EXPECT_TRUE(p.showLinkFavicons());
}

TEST_F(PreferencesStoreTest, FirstStartReadsDefaultsAndWritesNothing) {
    DefaultsDatabase defaults(path);
    PreferencesStore preferences(defaults);
    expectDefaults(preferences);
    EXPECT_FALSE(QFile::exists(path));
}

// Values of the wrong type are judged key by key: each reads as its default, the others keep theirs,
// and the file stays until a preference is set.
TEST_F(PreferencesStoreTest, MistypedValuesReadAsTheirDefaults) {
    // 0, -5 and 12.5 are numbers but no valid sizes, so they fall back to the default of 20. They
    // are not moved to the nearest allowed size, as a stored 1 is.
    const QByteArray mistyped[] = {
        R"({"maximumStackSize": "30", "clearStackOnQuit": 1, "hasCompletedOnboarding": "yes",
            "showLinkFavicons": "no"})",
        R"({"maximumStackSize": 0})",
        R"({"maximumStackSize": -5})",
        R"({"maximumStackSize": 12.5})",
    };
    for (const QByteArray& bytes : mistyped) {
        writeFile(bytes);
        DefaultsDatabase defaults(path);
        // Wrong types do not make the file unreadable; it still parses as an object, so later sets
        // may write to it.
        EXPECT_EQ(defaults.status(), DefaultsDatabase::Status::read) << bytes.constData();
        PreferencesStore preferences(defaults);
        expectDefaults(preferences);
        EXPECT_EQ(fileBytes(), bytes);
    }
    writeFile(R"({"maximumStackSize": "30", "excludedBundleIdentifiers": ["org.example.Vault"]})");
    DefaultsDatabase defaults(path);
    PreferencesStore preferences(defaults);
    EXPECT_EQ(preferences.maximumStackSize(), 20);
    EXPECT_EQ(preferences.excludedBundleIdentifiers(), QStringList{"org.example.Vault"});
}

// The settings offer 5 to 50; a size written outside that (by hand, or by an older Vellumo) is read as
// the nearest one the settings offer, and the file keeps what it says until the user picks a size.
TEST_F(PreferencesStoreTest, StackSizeOutsideTheSettingsRangeIsBroughtIntoIt) {
    // 1e300 is valid JSON but far outside int, and converting such a double to int is undefined in
    // C++. The limit therefore has to be applied before the conversion.
    const struct {
        const char* stored;
        int read;
    } cases[] = {{"1", 5},   {"4", 5},    {"5", 5},           {"35", 35},   {"50", 50},
                 {"51", 50}, {"500", 50}, {"1000000000", 50}, {"1e300", 50}};
    for (const auto& c : cases) {
        const QByteArray bytes = QByteArray(R"({"maximumStackSize": )") + c.stored + "}";
        writeFile(bytes);
        DefaultsDatabase defaults(path);
        EXPECT_EQ(PreferencesStore(defaults).maximumStackSize(), c.read) << c.stored;
        // Building the store and reading the size must not write the corrected value back.
        EXPECT_EQ(fileBytes(), bytes);
    }
}

// One entry that is not a string must not cost the others: the application named beside it would be
// captured again. The unreadable entries stay in the file when the list is written back.
TEST_F(PreferencesStoreTest, ExcludedApplicationsKeepEveryStringEntry) {
    // The written list holds the strings first, with the added one last among them, and then the
    // other entries in their old order. So {"id": "Vault"}, "SecretApp", true, "Other" becomes
    // "SecretApp", "Other", "org.example.New", {"id": "Vault"}, true.
    const struct {
        const char* stored;
        QStringList read;
        QJsonArray written; // after adding "org.example.New"
    } cases[] = {
        {R"(["SecretApp", 42])", {"SecretApp"}, {"SecretApp", "org.example.New", 42}},
        {R"(["SecretApp", null])", {"SecretApp"}, {"SecretApp", "org.example.New", QJsonValue()}},
        {R"([{"id": "Vault"}, "SecretApp", true, "Other"])",
         {"SecretApp", "Other"},
         {"SecretApp", "Other", "org.example.New", QJsonObject{{"id", "Vault"}}, true}},
        {R"([7])", {}, {"org.example.New", 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        writeFile(QByteArray(R"({"excludedBundleIdentifiers": )") + c.stored + "}");
        DefaultsDatabase defaults(path);
        EXPECT_EQ(defaults.status(), DefaultsDatabase::Status::read);
        PreferencesStore preferences(defaults);
        EXPECT_EQ(preferences.excludedBundleIdentifiers(), c.read);
        preferences.addExcludedBundleIdentifier(QStringLiteral("org.example.New"));
        EXPECT_EQ(fileObject().value("excludedBundleIdentifiers").toArray(), c.written);

        // Reads the mixed list back from disk, to show that the entries put at its end do not hide
        // the strings before them.
        DefaultsDatabase again(path);
        EXPECT_EQ(PreferencesStore(again).excludedBundleIdentifiers(),
                  c.read + QStringList{"org.example.New"});
    }
}

// A list that is not a list at all says nothing about which applications were excluded: the file is
// unreadable (set aside, capture paused by the application), but the values beside it still hold, and
// once it is set aside they are written again; the broken list never is.
TEST_F(PreferencesStoreTest, ExclusionsThatAreNotAListMakeTheFileUnreadable) {
    // A null counts as broken too. A missing key is the way to say that nothing is excluded, and
    // it does not make the file unreadable.
    const char* notALists[] = {R"("SecretApp")", R"({"SecretApp": true})", "42", "true", "null"};
    for (const char* notAList : notALists) {
        SCOPED_TRACE(notAList);
        const QByteArray bytes = QByteArray(R"({"showLinkFavicons": false, "maximumStackSize": 30, )") +
                                 R"("excludedBundleIdentifiers": )" + notAList + "}";
        writeFile(bytes);
        DefaultsDatabase defaults(path);
        // Unlike a mistyped size or switch, this one key decides the status of the whole file,
        // although the JSON around it is valid.
        EXPECT_EQ(defaults.status(), DefaultsDatabase::Status::unreadable);
        PreferencesStore preferences(defaults);
        EXPECT_TRUE(preferences.excludedBundleIdentifiers().isEmpty());
        EXPECT_FALSE(preferences.showLinkFavicons());
        EXPECT_EQ(preferences.maximumStackSize(), 30);

        // Takes effect in memory while the file is held back, and turns up in the object compared
        // after the next write.
        preferences.setHasCompletedOnboarding(true);
        EXPECT_EQ(fileBytes(), bytes) << "not written over before it is set aside";
        // Returns the path where the old bytes can now be found, and lets later sets write to the
        // original path.
        const std::optional<QString> kept = defaults.setAside();
        ASSERT_TRUE(kept.has_value());
        QFile keptFile(*kept);
        ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
        EXPECT_EQ(keptFile.readAll(), bytes);
        preferences.setClearStackOnQuit(true);
        // A single set writes four keys: the two values read from the broken file, the one set
        // before it was put aside, and the new one. The exclusion list is left out altogether.
        EXPECT_EQ(fileObject(), (QJsonObject{{"showLinkFavicons", false},
                                             {"maximumStackSize", 30},
                                             {"hasCompletedOnboarding", true},
                                             {"clearStackOnQuit", true}}));
        // Removes the kept copy so that the next round starts without leftovers; the file at path
        // is overwritten by writeFile.
        QFile::remove(*kept);
    }
}

// A file that is not a JSON object is not "nothing set": reading it so would empty the exclusion
// list. It is never written over; a regular file can be set aside, after which sets write anew.
TEST_F(PreferencesStoreTest, UnreadableFilesAreNeverReplaced) {
    // Target of the symbolic link, kept outside the preferences folder so that cleaning up the
    // link does not involve it.
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.json"));
    struct Case {
        const char* name;
        // A function rather than ready-made content, because all the cases share one path and each
        // must be created just before its own round.
        std::function<void()> make;
        DefaultsDatabase::Status status;
    };
    // The 5 MiB case is well-formed JSON and is refused for its size alone. The binary case passes
    // its length explicitly, since its first byte is zero and would otherwise end the string at
    // once.
    const Case cases[] = {
        {"trailing comma",
         [&] {
             writeFile(R"({"excludedBundleIdentifiers": ["org.example.Vault"], "maximumStackSize": 101,})");
         },
         DefaultsDatabase::Status::unreadable},
        {"array", [&] { writeFile("[1, 2, 3]"); }, DefaultsDatabase::Status::unreadable},
        {"string", [&] { writeFile(R"("maximumStackSize")"); }, DefaultsDatabase::Status::unreadable},
        {"empty", [&] { writeFile(""); }, DefaultsDatabase::Status::unreadable},
        {"binary", [&] { writeFile(QByteArray("\x00\xff{\x01\x80}", 6)); },
         DefaultsDatabase::Status::unreadable},
        {"too big", [&] { writeFile("{\"a\": \"" + QByteArray(5 * 1024 * 1024, 'x') + "\"}"); },
         DefaultsDatabase::Status::unreadable},
        {"fifo",
         [&] {
             QDir().mkpath(QFileInfo(path).path());
             // A plain blocking open of a fifo waits for the other end, so the test would hang if
             // the database opened the path that way before finding out what it is.
             ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
         },
         DefaultsDatabase::Status::notAFile},
        {"symbolic link",
         [&] {
             QDir().mkpath(QFileInfo(path).path());
             QFile link(elsewhere);
             ASSERT_TRUE(link.open(QIODevice::WriteOnly));
             link.write(R"({"showLinkFavicons": false})");
             link.close();
             // The target is valid and turns favicons off. If the link were followed,
             // showLinkFavicons would read false and expectDefaults would fail.
             ASSERT_TRUE(QFile::link(elsewhere, path));
         },
         DefaultsDatabase::Status::notAFile},
        {"folder", [&] { QDir().mkpath(path); }, DefaultsDatabase::Status::notAFile},
    };
    for (const Case& c : cases) {
        c.make();
        const QFileInfo before(path);
        // Only a regular file is read for comparison: opening the fifo would block, and reading
        // the link would give the bytes of its target.
        const QByteArray bytes = before.isFile() && !before.isSymLink() ? fileBytes() : QByteArray();
        DefaultsDatabase defaults(path);
        EXPECT_EQ(defaults.status(), c.status) << c.name;
        PreferencesStore preferences(defaults);
        expectDefaults(preferences);

        // A set before the file is set aside holds in memory only.
        preferences.setMaximumStackSize(30);
        EXPECT_EQ(preferences.maximumStackSize(), 30);
        const QFileInfo after(path);
        // Replacing the path by renaming a new file over it would turn the link into a regular
        // file, which this comparison would catch.
        EXPECT_EQ(after.isSymLink(), before.isSymLink()) << c.name;
        EXPECT_EQ(after.isDir(), before.isDir()) << c.name;
        if (c.status == DefaultsDatabase::Status::unreadable) {
            EXPECT_EQ(fileBytes(), bytes) << c.name;
        }

        const std::optional<QString> kept = defaults.setAside();
        // Setting aside works for an unreadable regular file; for the fifo, the link and the
        // folder it returns no value.
        EXPECT_EQ(kept.has_value(), c.status == DefaultsDatabase::Status::unreadable) << c.name;
        if (kept) {
            EXPECT_EQ(QFileInfo(*kept).size(), bytes.size()) << c.name;
            preferences.setShowLinkFavicons(false);
            // The size of 30 was set while writing was held back and reaches the disk with this
            // later set. Nothing from the unreadable file is carried over.
            EXPECT_EQ(fileObject(), (QJsonObject{{"maximumStackSize", 30}, {"showLinkFavicons", false}}))
                << c.name;
            QFile::remove(*kept);
        }
        // Clears the path for the next case. QFile::remove cannot delete a folder, and on a
        // symbolic link it removes the link and leaves the target.
        QFileInfo(path).isDir() && !QFileInfo(path).isSymLink() ? QDir(path).removeRecursively()
                                                                : QFile::remove(path);
    }
}

TEST_F(PreferencesStoreTest, StoredValuesAreRead) {
    writeFile(R"({"maximumStackSize": 45, "clearStackOnQuit": true, "excludedBundleIdentifiers": ["b", "a"],
                  "hasCompletedOnboarding": true, "showLinkFavicons": false, "somethingElse": 1})");
    DefaultsDatabase defaults(path);
    PreferencesStore preferences(defaults);
    EXPECT_EQ(preferences.maximumStackSize(), 45);
    EXPECT_TRUE(preferences.clearStackOnQuit());
    // The stored order is kept; "b" before "a" would expose any sorting.
    EXPECT_EQ(preferences.excludedBundleIdentifiers(), (QStringList{"b", "a"}));
    EXPECT_TRUE(preferences.hasCompletedOnboarding());
    EXPECT_FALSE(preferences.showLinkFavicons());
}

TEST_F(PreferencesStoreTest, EverySetWritesButOnlyChangesNotify) {
    DefaultsDatabase defaults(path);
    PreferencesStore preferences(defaults);
    QSignalSpy spy(&preferences, &PreferencesStore::maximumStackSizeChanged);

    preferences.setMaximumStackSize(20);
    EXPECT_EQ(spy.count(), 0);
    // 20 is already the value in force, so nobody is notified, yet the choice is now recorded in
    // the file rather than implied by a missing key.
    EXPECT_EQ(fileObject().value("maximumStackSize"), 20);

    preferences.setMaximumStackSize(35);
    preferences.setClearStackOnQuit(true);
    preferences.setHasCompletedOnboarding(true);
    // Going from 20 to 35 is the one change of size; setting the two switches must not emit this
    // signal.
    EXPECT_EQ(spy.count(), 1);

    // A new store reads what the last one wrote, and keeps keys it does not know.
    DefaultsDatabase again(path);
    PreferencesStore reread(again);
    EXPECT_EQ(reread.maximumStackSize(), 35);
    EXPECT_TRUE(reread.clearStackOnQuit());
    EXPECT_TRUE(reread.hasCompletedOnboarding());
    EXPECT_TRUE(reread.showLinkFavicons());
    // Reading a default does not store it: the getter above returns true although the key is
    // absent.
    EXPECT_FALSE(fileObject().contains("showLinkFavicons"));
}

TEST_F(PreferencesStoreTest, ExcludedIdentifiersAddOnceRemoveAll) {
    DefaultsDatabase defaults(path);
    PreferencesStore preferences(defaults);
    QSignalSpy spy(&preferences, &PreferencesStore::excludedBundleIdentifiersChanged);

    preferences.addExcludedBundleIdentifier(QStringLiteral("org.example.B"));
    preferences.addExcludedBundleIdentifier(QStringLiteral("org.example.A"));
    // With the file gone, a write made by the next call would be visible, because it would create
    // the file again.
    QFile::remove(path);
    preferences.addExcludedBundleIdentifier(QStringLiteral("org.example.B")); // already there: no write
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(preferences.excludedBundleIdentifiers(), (QStringList{"org.example.B", "org.example.A"}));

    preferences.removeExcludedBundleIdentifier(QStringLiteral("org.example.missing")); // writes anyway
    // The write carries the whole list from memory, so the deleted file comes back complete
    // although nothing was removed.
    EXPECT_EQ(fileObject().value("excludedBundleIdentifiers").toVariant().toStringList(),
              (QStringList{"org.example.B", "org.example.A"}));
    // A list set as a whole may hold duplicates; the removal that follows has to take out both "x"
    // entries and leave "y".
    preferences.setExcludedBundleIdentifiers({"x", "y", "x"});
    preferences.removeExcludedBundleIdentifier(QStringLiteral("x"));
    EXPECT_EQ(preferences.excludedBundleIdentifiers(), QStringList{"y"});
    // The two first adds, the replacement of the list and the removal of "x". The repeated add and
    // the removal of a missing identifier change nothing and stay silent.
    EXPECT_EQ(spy.count(), 4);
}

TEST_F(PreferencesStoreTest, FileIsPrivateToTheUser) {
    // Has to be changed before the database is built, since that is when the path is handed over.
    // Two folder levels are missing here, not one.
    path = dir.filePath(QStringLiteral("config/Vellumo/preferences.json")); // folder made by the write
    DefaultsDatabase defaults(path);
    PreferencesStore preferences(defaults);
    preferences.setShowLinkFavicons(true);
    struct stat file {
    }, folder{};
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &file), 0);
    ASSERT_EQ(stat(QFile::encodeName(QFileInfo(path).path()).constData(), &folder), 0);
    // The mask drops the file type bits from st_mode. The owner may read and write the file, and
    // group and others get nothing; the folder needs the execute bit as well, or its owner could
    // not enter it.
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

} // namespace
