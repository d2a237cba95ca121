#include "platform/LoginItemManager.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class LoginItemManagerTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    QString entry = dir.filePath(QStringLiteral("config/autostart/vellumo.desktop"));
    QString executable = dir.filePath(QStringLiteral("bin/vellumo"));

    void SetUp() override {
        QDir().mkpath(QFileInfo(executable).path());
        QFile program(executable);
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // An executable file at `path` holding `script`.
    static void makeProgram(const QString& path, const QByteArray& script) {
        QDir().mkpath(QFileInfo(path).path());
        QFile program(path);
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        program.write(script);
        program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QByteArray entryBytes() const {
        QFile file(entry);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Runs a program to its end: what it said on both channels when it failed, else an empty string.
    static QString run(const QString& program, const QStringList& arguments) {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        if (!process.waitForFinished(30000))
            return QStringLiteral("did not finish");
        const QString output = QString::fromUtf8(process.readAll());
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 ? QString() : output;
    }

    void writeEntry(const QByteArray& contents) {
        QDir().mkpath(QFileInfo(entry).path());
        QFile file(entry);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
};

TEST_F(LoginItemManagerTest, EnabledExactlyWhenTheEntryStartsThisProgram) {
    const QByteArray exec = "Exec=" + executable.toUtf8() + "\n";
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
        QFile::remove(entry);
        if (c.contents)
            writeEntry(*c.contents);
        LoginItemManager manager(entry, executable);
        EXPECT_EQ(manager.isEnabled(), c.enabled);
    }
}

// The desktop must start what we write: each entry goes through GLib's own reader and launcher (gio,
// as GNOME, Cinnamon and MATE sessions start autostart entries) and desktop-file-validate, and the
// program it starts records the path it was started by.
TEST_F(LoginItemManagerTest, TurningOnWritesAnEntryTheDesktopStartsForAnyPath) {
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    const QString validate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    ASSERT_FALSE(gio.isEmpty()) << "gio (libglib2.0-bin) is needed: scripts/install-deps";
    ASSERT_FALSE(validate.isEmpty()) << "desktop-file-validate (desktop-file-utils): scripts/install-deps";
    const QString marker = dir.filePath(QStringLiteral("started"));
    const QStringList names{QStringLiteral("vellumo"),
                            QStringLiteral("my apps/vellumo"),
                            QStringLiteral("a \"quoted\" $HOME `x` 'single' back\\slash;#=[x]/vellumo"),
                            QStringLiteral("line\nbreak/vellumo"),
                            QStringLiteral("tab\tand\rreturn/vellumo"),
                            QStringLiteral(" l\u00e9ading space and trailing backslash\\/vellumo")};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString path = dir.filePath(QStringLiteral("bin/") + name);
        // Written aside and renamed, so that the marker is never seen half written.
        const QByteArray quotedMarker = "'" + QFile::encodeName(marker) + "'";
        makeProgram(path, "#!/bin/sh\nprintf '%s' \"$0\" > " + quotedMarker + ".tmp && mv " + quotedMarker +
                              ".tmp " + quotedMarker + "\n");
        QFile::remove(entry);
        QFile::remove(marker);
        LoginItemManager manager(entry, path);
        QSignalSpy changed(&manager, &LoginItemManager::isEnabledChanged);
        manager.setEnabled(true);
        EXPECT_TRUE(manager.isEnabled());
        EXPECT_TRUE(manager.refusal().isEmpty());
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(LoginItemManager::parse(entryBytes()).program.toStdString(), path.toStdString());

        EXPECT_EQ(run(validate, {entry}).toStdString(), "") << entryBytes().constData();
        EXPECT_EQ(run(gio, {QStringLiteral("launch"), entry}).toStdString(), "") << entryBytes().constData();
        QFile started(marker);
        for (int i = 0; i < 500 && !started.exists(); ++i)
            QThread::msleep(20);
        ASSERT_TRUE(started.open(QIODevice::ReadOnly)) << "the desktop did not start the program";
        EXPECT_EQ(started.readAll(), QFile::encodeName(path));

        manager.setEnabled(true);
        EXPECT_EQ(changed.count(), 1) << "the same value notifies nobody";
        manager.setEnabled(false);
        EXPECT_FALSE(QFile::exists(entry));
    }
}

// Paths no entry can start: the toggle springs back with a reason, and nothing is written.
TEST_F(LoginItemManagerTest, TurningOnRefusesAPathTheDesktopCannotStart) {
    const QByteArray bin = QFile::encodeName(dir.filePath(QStringLiteral("bin/")));
    const struct {
        const char* name;
        QByteArray onDisk;
    } cases[] = {
        {"a percent sign", bin + "100%/vellumo"},
        {"a control character", bin + "bell\a/vellumo"},
        {"not UTF-8", bin + "caf\xe9/vellumo"}, // reaches us with a replacement character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = QFile::decodeName(c.onDisk);
        ASSERT_EQ(::mkdir(c.onDisk.left(c.onDisk.lastIndexOf('/')).constData(), 0700), 0);
        ASSERT_EQ(::close(::open(c.onDisk.constData(), O_WRONLY | O_CREAT, 0700)), 0);
        QFile::remove(entry);
        LoginItemManager manager(entry, path);
        QSignalSpy changed(&manager, &LoginItemManager::isEnabledChanged);
        manager.setEnabled(true);
        EXPECT_FALSE(manager.isEnabled());
        EXPECT_EQ(changed.count(), 0);
        EXPECT_FALSE(manager.refusal().isEmpty());
        EXPECT_FALSE(QFile::exists(entry));
        // By its bytes: the temporary folder's clean-up cannot name a file that is not UTF-8.
        ::unlink(c.onDisk.constData());
        ::rmdir(c.onDisk.left(c.onDisk.lastIndexOf('/')).constData());
    }

    // An earlier Vellumo wrote the percent sign doubled, as the format says; GLib refuses that entry
    // all the same, so it does not count as on, but it is still ours to remove.
    const QString percent = dir.filePath(QStringLiteral("bin/100%/vellumo"));
    writeEntry("[Desktop Entry]\nType=Application\nExec=" + QFile::encodeName(percent).replace("%", "%%") +
               "\n");
    LoginItemManager manager(entry, percent);
    EXPECT_FALSE(manager.isEnabled());
    manager.setEnabled(false);
    EXPECT_FALSE(QFile::exists(entry));
}

// Earlier versions wrote a line break in the path as it stood, splitting the Exec line, which GLib
// refuses. Such an entry is still ours: switched on, it is written again in a form the desktop reads;
// switched off, it can be removed.
TEST_F(LoginItemManagerTest, AnEntryWithASplitExecLineIsRecognisedRepairedAndRemovable) {
    const QString path = dir.filePath(QStringLiteral("bin/line\nbreak/vellumo"));
    makeProgram(path, "#!/bin/sh\n");
    const QByteArray split = "[Desktop Entry]\nType=Application\nName=Vellumo\n"
                             "Comment=Keeps a history of what you copy\nExec=\"" +
                             QFile::encodeName(path) + "\"\nTerminal=false\n";
    EXPECT_EQ(LoginItemManager::parse(split).program, path);
    EXPECT_FALSE(LoginItemManager::parse(split).desktopCanRead);

    writeEntry(split + "X-GNOME-Autostart-enabled=true\n");
    LoginItemManager repaired(entry, path);
    EXPECT_TRUE(repaired.isEnabled());
    EXPECT_EQ(entryBytes(), LoginItemManager::contents(path));

    writeEntry(split + "X-GNOME-Autostart-enabled=false\n"); // switched off: left as it is
    LoginItemManager off(entry, path);
    EXPECT_FALSE(off.isEnabled());
    EXPECT_EQ(entryBytes(), split + "X-GNOME-Autostart-enabled=false\n");
    off.setEnabled(false);
    EXPECT_FALSE(QFile::exists(entry));
}

// A link under the entry's name starts what it points to, so it is read through; but nothing is ever
// written through it: turning off removes the link, turning on replaces it, and the file it points to
// is never touched.
TEST_F(LoginItemManagerTest, ALinkedEntryIsReadThroughButNeverWrittenThrough) {
    const QString target = dir.filePath(QStringLiteral("dotfiles/vellumo.desktop"));
    const QByteArray ours = "[Desktop Entry]\nType=Application\nExec=" + QFile::encodeName(executable) + "\n";
    enum Turn { on, off };
    const struct {
        const char* name;
        std::optional<QByteArray> target; // nothing: a dangling link
        bool enabled;
        Turn turn;
        bool linkAfter; // whether the name is still a link afterwards
        bool enabledAfter;
    } cases[] = {
        {"to our entry, turned off", ours, true, off, false, false},
        {"to our entry, turned on again", ours, true, on, true, true},
        {"to our entry, switched off there", ours + "Hidden=true\n", false, on, false, true},
        {"to another program's entry", "[Desktop Entry]\nExec=/usr/bin/other-tool\n", false, off, true,
         false},
        {"to an entry for a Vellumo that is gone", "[Desktop Entry]\nExec=/nonexistent/bin/vellumo\n", false,
         off, true, false},
        {"dangling", std::nullopt, false, on, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(entry);
        QFile::remove(target);
        if (c.target) {
            QDir().mkpath(QFileInfo(target).path());
            QFile file(target);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.target);
        }
        QDir().mkpath(QFileInfo(entry).path());
        ASSERT_TRUE(QFile::link(target, entry));

        LoginItemManager manager(entry, executable);
        EXPECT_EQ(manager.isEnabled(), c.enabled);
        EXPECT_TRUE(QFileInfo(entry).isSymLink()) << "making the manager changes nothing";
        manager.setEnabled(c.turn == on);
        EXPECT_EQ(QFileInfo(entry).isSymLink(), c.linkAfter);
        EXPECT_EQ(manager.isEnabled(), c.enabledAfter);
        if (c.target) {
            QFile file(target);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), *c.target) << "the file linked to is never written";
        }
    }

    // A link to something that is not a regular file is not read, and the read does not block.
    QFile::remove(entry);
    QFile::remove(target);
    ASSERT_EQ(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(target, entry));
    EXPECT_FALSE(LoginItemManager(entry, executable).isEnabled());
}

TEST_F(LoginItemManagerTest, TurningOffRemovesOnlyOurEntry) {
    LoginItemManager manager(entry, executable);
    manager.setEnabled(true);
    manager.setEnabled(false);
    EXPECT_FALSE(manager.isEnabled());
    EXPECT_FALSE(QFile::exists(entry));
    manager.setEnabled(false); // nothing there: nothing happens, nothing is said

    const QByteArray foreign = "[Desktop Entry]\nExec=/opt/other/bin/tool\n";
    writeEntry(foreign);
    manager.setEnabled(false);
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), foreign) << "another program's entry under our name is left alone";
}

TEST_F(LoginItemManagerTest, AnEntryForAVellumoThatIsGoneFollowsThisOne) {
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
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(manager.refusal().contains(QStringLiteral("blocked/autostart/vellumo.desktop")));
}

} // namespace
