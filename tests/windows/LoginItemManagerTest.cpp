/*
 * Checks a LoginItemManager against real desktop entries in a temporary folder, so the user's own
 * autostart folder is not touched. The manager gets two paths: the entry to read or write, and the
 * program that entry should start. The tests cover both directions: entries written by hand must
 * be judged correctly, and entries the manager writes must read back to the same program. They
 * also hold it to leaving other programs' entries alone, and to reporting a change only when one
 * took place.
 */
#include "windows/LoginItemManager.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Gives each test a fresh folder and two paths in it: where the entry belongs and where the
// program lies.
class LoginItemManagerTest : public ::testing::Test {
  protected:
    // Must stay the first member: the two paths below are built from it, and members are
    // initialised in the order they are declared.
    QTemporaryDir dir;
    QString entry = dir.filePath(QStringLiteral("config/autostart/vellumo.desktop"));
    QString executable = dir.filePath(QStringLiteral("bin/vellumo"));

    // Makes the program an empty file with execute permission; the tests never run it. The entry's
    // folder is deliberately not made here, so turning the login item on has to create it.
    void SetUp() override {
        QDir().mkpath(QFileInfo(executable).path());
        QFile program(executable);
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // Replaces whatever entry is there, since opening with WriteOnly truncates the file. Tests can
    // therefore call it repeatedly without removing the old entry first.
    void writeEntry(const QByteArray& contents) {
        QDir().mkpath(QFileInfo(entry).path());
        QFile file(entry);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
};

TEST_F(LoginItemManagerTest, EnabledExactlyWhenTheEntryStartsThisProgram) {
    // Ends in a newline so that a case can add further keys after it.
    const QByteArray exec = "Exec=" + executable.toUtf8() + "\n";
    // A matching Exec line is needed but is not enough. The "hidden" and "switched off" cases name
    // the right program and still count as off, and an Exec under [Desktop Action x] does not
    // belong to the main group.
    const struct {
        const char* name;
        std::optional<QByteArray> contents; // nothing: no entry
        bool enabled;
    } cases[] = {
        {"no entry", std::nullopt, false},
        {"ours", "[Desktop Entry]\nType=Application\n" + exec, true},
        {"ours with an argument", "[Desktop Entry]\nExec=" + executable.toUtf8() + " --minimized\n", true},
        {"hidden", "[Desktop Entry]\n" + exec + "Hidden=true\n", false},
        {"switched off", "[Desktop Entry]\n" + exec + "X-GNOME-Autostart-enabled=false\n", false},
        {"another program", "[Desktop Entry]\nExec=/usr/bin/other-clipboard-tool\n", false},
        {"Exec only in another group", "[Desktop Entry]\nType=Application\n[Desktop Action x]\n" + exec,
         false},
        {"an unclosed quote", "[Desktop Entry]\nExec=\"" + executable.toUtf8() + "\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's entry, which the "no entry" case would otherwise find.
        QFile::remove(entry);
        if (c.contents)
            writeEntry(*c.contents);
        LoginItemManager manager(entry, executable);
        EXPECT_EQ(manager.isEnabled(), c.enabled);
    }

    // A link under the entry's name is not read (nor is anything but a regular file).
    QFile::remove(entry);
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.desktop"));
    QFile target(elsewhere);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("[Desktop Entry]\n" + exec);
    // Closing flushes the contents to disk. With an empty target the check below would pass
    // without the link having mattered.
    target.close();
    ASSERT_TRUE(QFile::link(elsewhere, entry));
    // The same contents in a regular file would count as on: the "with an argument" case shows
    // that a missing Type does no harm. So the link itself is what turns this one down.
    EXPECT_FALSE(LoginItemManager(entry, executable).isEnabled());
}

TEST_F(LoginItemManagerTest, TurningOnWritesAnEntryThatReadsBackForAnyPath) {
    // The third name holds characters with a meaning of their own in an Exec line: quotes, a
    // dollar sign, backquotes, a backslash and a percent sign. Written unescaped, they would read
    // back as a different path.
    const QStringList names{QStringLiteral("vellumo"), QStringLiteral("my apps/vellumo"),
                            QStringLiteral("a \"quoted\" $HOME `x` back\\slash 100%/vellumo")};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString path = dir.filePath(QStringLiteral("bin/") + name);
        QDir().mkpath(QFileInfo(path).path());
        QFile(path).open(QIODevice::WriteOnly);
        QFile::remove(entry);
        LoginItemManager manager(entry, path);
        QSignalSpy changed(&manager, &LoginItemManager::isEnabledChanged);
        manager.setEnabled(true);
        EXPECT_TRUE(manager.isEnabled());
        EXPECT_EQ(changed.count(), 1);
        QFile file(entry);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Parses the file itself, so the check rests on what was written and not on what the
        // manager remembers.
        EXPECT_EQ(LoginItemManager::parse(file.readAll()).program, path);
        manager.setEnabled(true);
        EXPECT_EQ(changed.count(), 1) << "the same value notifies nobody";
    }
}

TEST_F(LoginItemManagerTest, TurningOffRemovesOnlyOurEntry) {
    LoginItemManager manager(entry, executable);
    manager.setEnabled(true);
    manager.setEnabled(false);
    EXPECT_FALSE(manager.isEnabled());
    EXPECT_FALSE(QFile::exists(entry));
    manager.setEnabled(false); // nothing there: nothing happens, nothing is said

    // The entry sits under our file name but starts another program, so the file name alone must
    // not be enough to have it removed.
    const QByteArray foreign = "[Desktop Entry]\nExec=/opt/other/bin/tool\n";
    writeEntry(foreign);
    manager.setEnabled(false);
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), foreign) << "another program's entry under our name is left alone";
}

TEST_F(LoginItemManagerTest, AnEntryForAVellumoThatIsGoneFollowsThisOne) {
    // Has the same file name as our program and exists on disk. Set against the first case below,
    // it shows that an entry is taken over when its program is gone, not merely because the names
    // match.
    const QString otherInstall = dir.filePath(QStringLiteral("opt/vellumo"));
    QDir().mkpath(QFileInfo(otherInstall).path());
    QFile(otherInstall).open(QIODevice::WriteOnly);
    const struct {
        const char* name;
        QByteArray contents;
        bool followed;
    } cases[] = {
        {"ours, moved away", "[Desktop Entry]\nExec=/nonexistent/old/bin/vellumo\n", true},
        {"ours, moved away, switched off",
         "[Desktop Entry]\nExec=/nonexistent/old/bin/vellumo\nX-GNOME-Autostart-enabled=false\n", false},
        {"another install that still exists",
         "[Desktop Entry]\nExec=" + QFile::encodeName(otherInstall) + "\n", false},
        {"another program that is gone", "[Desktop Entry]\nExec=/nonexistent/bin/other-tool\n", false},
        {"a name looked up in PATH", "[Desktop Entry]\nExec=vellumo\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeEntry(c.contents);
        LoginItemManager manager(entry, executable);
        EXPECT_EQ(manager.isEnabled(), c.followed);
        QFile file(entry);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The file must be unchanged exactly when the entry is not followed. For "ours, moved
        // away" followed is true, so the contents have to differ; in the other cases they must
        // match byte for byte.
        EXPECT_EQ(file.readAll() == c.contents, !c.followed);
    }
}

TEST_F(LoginItemManagerTest, ARefusedWriteSpringsBack) {
    // The autostart folder cannot be made: a file stands where it should be.
    QFile blocker(dir.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    LoginItemManager manager(dir.filePath(QStringLiteral("blocked/autostart/vellumo.desktop")), executable);
    QSignalSpy changed(&manager, &LoginItemManager::isEnabledChanged);
    manager.setEnabled(true);
    EXPECT_FALSE(manager.isEnabled());
    // The state was off before and is off after, so there is no change to announce.
    EXPECT_EQ(changed.count(), 0);
}

} // namespace
