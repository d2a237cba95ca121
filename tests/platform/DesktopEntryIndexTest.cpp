/*
 * Checks how .desktop files in a list of folders become entries that can be looked up by ID or
 * window class. The fixture's tests write small files into temporary folders first and then build
 * the index, except where a late file is the point. Folder order is precedence: home stands before
 * system, so its files win. The last test looks at the standard folder list instead, which is
 * derived from environment variables.
 */
#include "platform/DesktopEntryIndex.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

namespace {

class DesktopEntryIndexTest : public ::testing::Test {
  protected:
    QTemporaryDir home;   // like $XDG_DATA_HOME/applications
    QTemporaryDir system; // like /usr/share/applications

    // Missing subfolders are made first, so a path such as kde4/kate.desktop works. The file is
    // flushed and closed when it goes out of scope, so an index built after the call reads the
    // whole text.
    void write(const QTemporaryDir& dir, const QString& relativePath, const QByteArray& text) {
        const QString path = dir.filePath(relativePath);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // The order of the two folders matters, as the earlier one wins. The hour-long default keeps
    // the refresh interval from running out during a test; the test of late entries passes 0
    // instead.
    DesktopEntryIndex index(std::chrono::milliseconds refresh = std::chrono::hours(1)) {
        return DesktopEntryIndex({home.path(), system.path()}, refresh);
    }
};

TEST_F(DesktopEntryIndexTest, IdsNamesAndWindowClassesAreIndexed) {
    write(system, QStringLiteral("org.example.Editor.desktop"),
          "# comment\n[Desktop Entry]\nType=Application\nName=Editor\nName[de]=Bearbeiter\n"
          "Name[pt_BR]=Editor BR\nName[sr@latin]=Urednik\nStartupWMClass=ExampleEditor\n"
          "[Desktop Action new]\nName=New Window\n");
    write(system, QStringLiteral("kde4/kate.desktop"),
          "[Desktop Entry]\nType=Application\nName=Kate\\sEditor\n");
    // The contents would do for an entry, but the name lacks the .desktop suffix, so the file is
    // not indexed and the count at the end stays at 2.
    write(system, QStringLiteral("notes.txt"), "[Desktop Entry]\nType=Application\nName=Not an entry\n");

    auto entries = index();
    const DesktopEntry* editor = entries.entryForId(QStringLiteral("org.example.Editor"));
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->name, QStringLiteral("Editor")) << "the action's Name must not override the entry's";
    // Pointers are compared here, not contents: each way of looking up must lead to the same
    // stored entry.
    EXPECT_EQ(entries.entryForStartupWMClass(QStringLiteral("ExampleEditor")), editor);
    EXPECT_FALSE(entries.entryForStartupWMClass(QStringLiteral("exampleeditor")))
        << "window classes match exactly";
    EXPECT_EQ(entries.entryForId(QStringLiteral("org.example.Editor.desktop")), editor);
    EXPECT_EQ(entries.entryForIdIgnoringCase(QStringLiteral("ORG.EXAMPLE.EDITOR")), editor);

    // The lookup goes from the specific to the general: de_AT has no name of its own and takes the
    // one for de, while fr_FR finds no translation and falls back to the plain Name.
    EXPECT_EQ(editor->localizedName(QLocale(QStringLiteral("de_AT"))), QStringLiteral("Bearbeiter"));
    EXPECT_EQ(editor->localizedName(QLocale(QStringLiteral("pt_BR"))), QStringLiteral("Editor BR"));
    EXPECT_EQ(editor->localizedName(QLocale(QStringLiteral("sr_RS"))), QStringLiteral("Urednik"));
    EXPECT_EQ(editor->localizedName(QLocale(QStringLiteral("fr_FR"))), QStringLiteral("Editor"));

    // The folder separator turns into a hyphen and the suffix goes: kde4/kate.desktop becomes
    // kde4-kate. The \s in its Name is the format's escape for a space.
    const DesktopEntry* kate = entries.entryForId(QStringLiteral("kde4-kate"));
    ASSERT_TRUE(kate) << "entries in subfolders take the folder into their ID";
    EXPECT_EQ(kate->name, QStringLiteral("Kate Editor"));
    EXPECT_EQ(entries.entries().size(), 2);
}

TEST_F(DesktopEntryIndexTest, EarlierFoldersWinAndHiddenEntriesHideLaterOnes) {
    write(home, QStringLiteral("app.desktop"), "[Desktop Entry]\nType=Application\nName=Mine\n");
    write(system, QStringLiteral("app.desktop"), "[Desktop Entry]\nType=Application\nName=System\n");
    // A hidden entry still claims its ID, so the system file of the same name must not show
    // through. Just that system file has the window class Gone, so finding the class would mean it
    // had been indexed.
    write(home, QStringLiteral("gone.desktop"),
          "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n");
    write(system, QStringLiteral("gone.desktop"),
          "[Desktop Entry]\nType=Application\nName=Gone\nStartupWMClass=Gone\n");
    write(system, QStringLiteral("link.desktop"), "[Desktop Entry]\nType=Link\nName=Link\nURL=https://x\n");

    auto entries = index();
    ASSERT_TRUE(entries.entryForId(QStringLiteral("app")));
    EXPECT_EQ(entries.entryForId(QStringLiteral("app"))->name, QStringLiteral("Mine"));
    EXPECT_FALSE(entries.entryForId(QStringLiteral("gone")));
    EXPECT_FALSE(entries.entryForStartupWMClass(QStringLiteral("Gone")));
    EXPECT_FALSE(entries.entryForId(QStringLiteral("link")));
}

// Entries linked in from elsewhere (as package managers and Flatpak's exports do) are read through the
// link, as the desktop reads them.
TEST_F(DesktopEntryIndexTest, AnEntryLinkedInFromElsewhereIsRead) {
    // This folder is not given to the index, so the entry can be reached through the link alone.
    // Its ID comes from the link's name, not from real.desktop.
    QTemporaryDir elsewhere;
    write(elsewhere, QStringLiteral("real.desktop"), "[Desktop Entry]\nType=Application\nName=Linked\n");
    ASSERT_TRUE(QFile::link(elsewhere.filePath(QStringLiteral("real.desktop")),
                            home.filePath(QStringLiteral("org.example.Linked.desktop"))));

    auto entries = index();
    const DesktopEntry* linked = entries.entryForId(QStringLiteral("org.example.Linked"));
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->name, QStringLiteral("Linked"));
}

TEST_F(DesktopEntryIndexTest, AnEntryInstalledLaterIsFoundOnAMiss) {
    // With a refresh interval of 0, no waiting time stands between a miss and the next look at the
    // folders.
    auto entries = index(std::chrono::milliseconds(0));
    // This miss has to come before the file is written, so that the second lookup must notice a
    // change and not merely do a first read.
    EXPECT_FALSE(entries.entryForStartupWMClass(QStringLiteral("Late")));
    // Folder times have a resolution of a few milliseconds on some file systems.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    write(home, QStringLiteral("late.desktop"),
          "[Desktop Entry]\nType=Application\nName=Late\nStartupWMClass=Late\n");
    const DesktopEntry* late = entries.entryForStartupWMClass(QStringLiteral("Late"));
    ASSERT_TRUE(late);
    EXPECT_EQ(late->id, QStringLiteral("late"));
}

TEST_F(DesktopEntryIndexTest, StandardFoldersFollowTheXdgVariables) {
    qputenv("XDG_DATA_HOME", "/home/u/data");
    // The repeated /opt/share is listed once, at its first place, and the trailing slash of
    // /usr/share/ leaves no double slash.
    qputenv("XDG_DATA_DIRS", "/opt/share:/usr/share/:/opt/share");
    EXPECT_EQ(
        DesktopEntryIndex::standardApplicationFolders(),
        (QStringList{QStringLiteral("/home/u/data/applications"), QStringLiteral("/opt/share/applications"),
                     QStringLiteral("/usr/share/applications")}));
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_DATA_DIRS");
    EXPECT_EQ(DesktopEntryIndex::standardApplicationFolders(),
              (QStringList{QDir::homePath() + QStringLiteral("/.local/share/applications"),
                           QStringLiteral("/usr/local/share/applications"),
                           QStringLiteral("/usr/share/applications")}));
}

} // namespace
