// The real application on a real X server with a window manager and a tray host: copies made with
// real clipboard clients land in its archive, the tray menu pauses and resumes capture, the stack
// survives a restart, and the update check reads a release feed served on 127.0.0.1.

#include "E2eSupport.h"
#include "app/support/LoopbackHttpServer.h"
#include "capture/CaptureFixtures.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPoint>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The application under test, reporting its menu on stdout.
class App {
  public:
    explicit App(const PrivateHome& home, const QProcessEnvironment& overrides = {}) {
        QProcessEnvironment environment = home.environment();
        environment.insert(overrides);
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(VELLUMO_E2E_PATH), {});
    }
    ~App() { stop(); }

    // Its menu, as last reported, once it has started (capture runs from then on).
    bool waitUntilStarted() { return nextMenu(15000).has_value(); }

    // The next menu report within the time.
    std::optional<QStringList> nextMenu(int timeoutMs) {
        LineReader lines(m_process);
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            const std::optional<QByteArray> line =
                lines.next(int(std::max<qint64>(1, deadline.remainingTime())));
            if (line && line->startsWith("notice "))
                m_notices.append(QString::fromUtf8(line->mid(7)));
            if (line && *line == "tray menu shown")
                ++m_menuOpenings;
            if (line && line->startsWith("menu ")) {
                m_menu = QString::fromUtf8(line->mid(5)).split(QStringLiteral(" | "));
                return m_menu;
            }
        }
        return std::nullopt;
    }
    // Waits until the menu holds an item with this text.
    bool waitForMenuItem(const QString& text, int timeoutMs = 10000) {
        QDeadlineTimer deadline(timeoutMs);
        while (!m_menu.contains(text)) {
            if (deadline.hasExpired() || !nextMenu(int(std::max<qint64>(1, deadline.remainingTime()))))
                return false;
        }
        return true;
    }
    const QStringList& menu() const { return m_menu; }
    // Titles of the tray notices shown so far (read along with the menu reports).
    const QStringList& notices() const { return m_notices; }
    // How often the tray menu has opened so far (read along with the menu reports).
    int menuOpenings() const { return m_menuOpenings; }

    // Opens the tray icon's menu with a click (a right one unless told) and picks the item by keyboard.
    bool chooseMenuItem(const QString& text, int button = 3) {
        // The menu as it is now: every report so far, not just the last one read.
        while (nextMenu(300)) {
        }
        int downs = 0;
        bool found = false;
        for (const QString& item : m_menu) {
            if (item == u"-" || item.endsWith(QStringLiteral(" (disabled)")))
                continue;
            ++downs;
            if (item == text) {
                found = true;
                break;
            }
        }
        if (!found)
            return false;
        // Mapped windows only: the panel's window is made, unmapped, once the application is idle.
        const QByteArray icon =
            Desktop::run(QStringLiteral("xdotool"),
                         {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                          QStringLiteral("--classname"), QStringLiteral("vellumo")})
                .split('\n')
                .value(0);
        Desktop::run(QStringLiteral("xdotool"),
                     {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::fromLatin1(icon),
                      QStringLiteral("11"), QStringLiteral("11"), QStringLiteral("click"),
                      QString::number(button)});
        QThread::msleep(500);
        QStringList keys;
        for (int i = 0; i < downs; ++i)
            keys << QStringLiteral("Down");
        keys << QStringLiteral("Return");
        Desktop::run(QStringLiteral("xdotool"),
                     QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80")} +
                         keys);
        return true;
    }

    // What it wrote on stderr so far.
    QString errors() {
        m_errors += m_process.readAllStandardError();
        return QString::fromUtf8(m_errors);
    }
    int exitCode() const { return m_process.exitCode(); }

    bool isRunning() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }
    bool waitForExit(int timeoutMs) { return m_process.waitForFinished(timeoutMs); }

    void stop() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

  private:
    QProcess m_process;
    QStringList m_menu;
    QByteArray m_errors;
    QStringList m_notices;
    int m_menuOpenings = 0;
};

class AppEndToEndTest : public ::testing::Test {
  protected:
    PrivateHome home;
    Desktop desktop;

    QString archivePath() const { return home.dataHome() + QStringLiteral("/Vellumo/clips.json"); }

    virtual bool startsWithTrayHost() const { return true; }

    // A tray host, as a desktop panel would provide.
    void startTrayHost() {
        desktop.startProgram(QStringLiteral("trayer"),
                             {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                              QStringLiteral("right"), QStringLiteral("--widthtype"),
                              QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("24"),
                              QStringLiteral("--SetDockType"), QStringLiteral("true")});
    }

    // Where the tray icon is docked: its window's position, or nothing while it is not in the tray. Of
    // the mapped windows: the panel's exists, unmapped, from when the application was first idle.
    static std::optional<QPoint> dockedIcon() {
        const QByteArray window = Desktop::run(QStringLiteral("xdotool"),
                                               {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                QStringLiteral("--classname"), QStringLiteral("vellumo")})
                                      .split('\n')
                                      .value(0);
        if (window.isEmpty())
            return std::nullopt;
        const QByteArray shell =
            Desktop::run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"),
                                                     QStringLiteral("--shell"), QString::fromLatin1(window)});
        QPoint at;
        int width = 0;
        for (const QByteArray& line : shell.split('\n')) {
            if (line.startsWith("X="))
                at.setX(line.mid(2).toInt());
            else if (line.startsWith("Y="))
                at.setY(line.mid(2).toInt());
            else if (line.startsWith("WIDTH="))
                width = line.mid(6).toInt();
        }
        // Docked: a small icon in the tray at the top right of the screen.
        if (width < 16 || width > 48 || at.y() > 30 || at.x() < 1000)
            return std::nullopt;
        return at;
    }

    void SetUp() override {
        if (startsWithTrayHost())
            startTrayHost();
        // A window in front that copies come from.
        ASSERT_TRUE(desktop.openActiveWindow(
            QStringLiteral("xmessage"),
            {QStringLiteral("-name"), QStringLiteral("editor"), QStringLiteral("source window")},
            QStringLiteral("Xmessage")));
    }

    QJsonArray archivedClips() const {
        QFile file(archivePath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QJsonObject archive = QJsonDocument::fromJson(file.readAll()).object();
        return archive.value("version").toInt() == 2 ? archive.value("clips").toArray() : QJsonArray();
    }
    QStringList archivedContents() const {
        QStringList contents;
        for (const QJsonValue& clip : archivedClips())
            contents.append(clip.toObject().value("content").toString());
        return contents;
    }
    // Waits until the archive's newest clip has this content.
    bool waitForArchivedTop(const QString& content, int timeoutMs = 10000) {
        return QTest::qWaitFor([&] { return archivedContents().value(0) == content; }, timeoutMs);
    }
    void writeArchive(const QByteArray& bytes) const {
        QDir().mkpath(QFileInfo(archivePath()).path());
        QFile file(archivePath());
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
    }
};

TEST_F(AppEndToEndTest, CopiesOfEachKindLandInTheArchiveNewestFirst) {
    desktop.copyWithXclip("on the clipboard before the start");
    App app(home);
    ASSERT_TRUE(app.waitUntilStarted());

    struct Copy {
        QByteArray data;
        QString target;
        const char* kind;
        const char* content;
    };
    const Copy copies[] = {
        {"  plain text", {}, "text", "  plain text"},
        {"https://example.com/a", {}, "url", "https://example.com/a"},
        {"someone@example.org", {}, "email", "someone@example.org"},
        {"#00FF7F", {}, "color", "#00FF7F"},
        {encodedImage(12, 7, "png"), QStringLiteral("image/png"), "image", "Image 12\u00d77"},
        {"file:///home/me/report.pdf\r\nfile:///home/me/notes.txt\r\n", QStringLiteral("text/uri-list"),
         "file", "report.pdf, notes.txt"},
    };
    for (const Copy& copy : copies) {
        desktop.copyWithXclip(copy.data, copy.target);
        ASSERT_TRUE(waitForArchivedTop(QString::fromUtf8(copy.content))) << copy.content;
        const QJsonObject clip = archivedClips().first().toObject();
        EXPECT_EQ(clip.value("kind").toString(), QString::fromLatin1(copy.kind));
        EXPECT_EQ(clip.value("sourceApplicationName").toString(), QStringLiteral("Xmessage"));
        EXPECT_TRUE(QUuid::fromString(clip.value("id").toString()).toString(QUuid::WithoutBraces).toUpper() ==
                    clip.value("id").toString());
        EXPECT_TRUE(clip.value("capturedAt").isDouble());
    }
    EXPECT_EQ(archivedContents().size(), 6); // not the text from before the start
    EXPECT_EQ(archivedContents().last(), QStringLiteral("  plain text"));
    EXPECT_TRUE(app.waitForMenuItem(QStringLiteral("6 clips (disabled)")));

    // Readable by the user alone.
    EXPECT_EQ(QFileInfo(archivePath()).permissions() &
                  ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
              QFileDevice::Permissions());
}

TEST_F(AppEndToEndTest, PauseFromTheMenuStopsCaptureUntilResumed) {
    App app(home);
    ASSERT_TRUE(app.waitUntilStarted());
    desktop.copyWithXclip("before the pause");
    ASSERT_TRUE(waitForArchivedTop(QStringLiteral("before the pause")));

    ASSERT_TRUE(app.chooseMenuItem(QStringLiteral("Pause Capture")));
    ASSERT_TRUE(app.waitForMenuItem(QStringLiteral("Resume Capture")));
    desktop.copyWithXclip("while paused");
    waitPollPeriods(3); // the application's looks at it, while paused

    // A left click opens the menu too, as a click on a status item does on other desktops; once.
    ASSERT_TRUE(app.chooseMenuItem(QStringLiteral("Resume Capture"), 1));
    ASSERT_TRUE(app.waitForMenuItem(QStringLiteral("Pause Capture")));
    EXPECT_EQ(app.menuOpenings(), 2);
    waitPollPeriods(3); // its looks once resumed: the copy made while paused stays uncaptured
    desktop.copyWithXclip("after resuming");
    ASSERT_TRUE(waitForArchivedTop(QStringLiteral("after resuming")));
    EXPECT_EQ(archivedContents(), (QStringList{"after resuming", "before the pause"}));

    ASSERT_TRUE(app.chooseMenuItem(QStringLiteral("Clear Stack")));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return QFile::exists(archivePath()) && archivedContents().isEmpty(); }, 10000));
    EXPECT_TRUE(app.waitForMenuItem(QStringLiteral("0 clips (disabled)")));
}

// Real applications that call themselves otherwise than their installed entries: Thunar declares
// org.xfce.Thunar (with a session bus) while its entry is thunar; Ristretto's class is Ristretto, its
// entry org.xfce.ristretto; Mousepad's class is Mousepad, its entry org.xfce.mousepad. Each is excluded
// by the ID the settings' chooser stores, and in the other run its clip is named by the entry's Name.
TEST_F(AppEndToEndTest, ExclusionsHoldAndSourcesAreNamedWhateverAnApplicationCallsItself) {
    QTemporaryDir files;
    const QString folder = files.filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile document(folder + QStringLiteral("/report.pdf"));
    ASSERT_TRUE(document.open(QIODevice::WriteOnly));
    document.write("report");
    document.close();
    const QString picture = files.filePath(QStringLiteral("picture.png"));
    QFile image(picture);
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    image.write(encodedImage(12, 7, "png"));
    image.close();
    // A home of their own, so that the applications run with their default settings.
    const QString ownHome = QStringLiteral("HOME=") + files.filePath(QStringLiteral("home"));

    struct RealApplication {
        QString entryId; // what the chooser stores
        QString name;    // the entry's Name
        QString windowClass;
        QStringList command;
        QString typed; // typed before the copy, with a run's number
        QStringList keys;
        QString target;
        QString content; // the clip's content, when not what was typed
    };
    const RealApplication applications[] = {
        {QStringLiteral("thunar"),
         QStringLiteral("Thunar File Manager"),
         QStringLiteral("Thunar"),
         {QStringLiteral("dbus-run-session"), QStringLiteral("--"), QStringLiteral("env"), ownHome,
          QStringLiteral("thunar"), folder},
         {},
         {QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")},
         QStringLiteral("text/uri-list"),
         QStringLiteral("report.pdf")},
        {QStringLiteral("org.xfce.ristretto"),
         QStringLiteral("Ristretto Image Viewer"),
         QStringLiteral("Ristretto"),
         {QStringLiteral("env"), ownHome, QStringLiteral("ristretto"), picture},
         {},
         {QStringLiteral("ctrl+c")},
         QStringLiteral("image/png"),
         QStringLiteral("Image 12\u00d77")},
        {QStringLiteral("org.xfce.mousepad"),
         QStringLiteral("Mousepad"),
         QStringLiteral("Mousepad"),
         {QStringLiteral("env"), ownHome, QStringLiteral("GSETTINGS_BACKEND=memory"),
          QStringLiteral("mousepad")},
         QStringLiteral("typed in Mousepad, run %1"),
         {QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")},
         QStringLiteral("UTF8_STRING"),
         {}},
    };
    // dbus-run-session does not pass its end on to Thunar.
    const struct EndThunar {
        ~EndThunar() { Desktop::endProgramsOf(QStringLiteral("Thunar")); }
    } endThunar;
    for (const RealApplication& application : applications)
        ASSERT_TRUE(desktop.openActiveWindow(application.command.first(), application.command.mid(1),
                                             application.windowClass))
            << application.windowClass.toStdString();

    // The first run excludes the first two, the second run the last.
    for (int run = 1; run <= 2; ++run) {
        QStringList excluded;
        for (std::size_t i = 0; i < std::size(applications); ++i) {
            if ((i < 2) == (run == 1))
                excluded.append(QLatin1Char('"') + applications[i].entryId + QLatin1Char('"'));
        }
        home.writePreferences(R"({"hasCompletedOnboarding": true, "excludedBundleIdentifiers": [)" +
                              excluded.join(u',').toUtf8() + "]}");
        App app(home);
        ASSERT_TRUE(app.waitUntilStarted());
        for (const RealApplication& application : applications) {
            const std::string what = application.windowClass.toStdString() + " in run " + std::to_string(run);
            const QString typed = application.typed.isEmpty() ? QString() : application.typed.arg(run);
            const QString content = typed.isEmpty() ? application.content : typed;
            ASSERT_TRUE(Desktop::copyIn(application.windowClass, typed, application.keys, application.target))
                << what << ": the copy did not reach the clipboard";
            if (excluded.contains(QLatin1Char('"') + application.entryId + QLatin1Char('"'))) {
                // A copy made after it, elsewhere, is captured: by then the excluded one would have been.
                ASSERT_TRUE(Desktop::activate(QStringLiteral("Xmessage")));
                const QString sentinel = QStringLiteral("after %1").arg(QString::fromStdString(what));
                desktop.copyWithXclip(sentinel.toUtf8());
                ASSERT_TRUE(waitForArchivedTop(sentinel)) << what;
                EXPECT_FALSE(archivedContents().contains(content)) << what << " was captured";
            } else {
                ASSERT_TRUE(waitForArchivedTop(content)) << what << " was not captured";
                const QJsonObject clip = archivedClips().first().toObject();
                EXPECT_EQ(clip.value("sourceApplicationName").toString().toStdString(),
                          application.name.toStdString())
                    << what;
                EXPECT_EQ(clip.value("sourceBundleIdentifier").toString().toStdString(),
                          application.entryId.toStdString())
                    << what;
            }
        }
    }
}

TEST_F(AppEndToEndTest, StackSurvivesARestartWithoutBeingRewritten) {
    {
        App app(home);
        ASSERT_TRUE(app.waitUntilStarted());
        desktop.copyWithXclip("first");
        ASSERT_TRUE(waitForArchivedTop(QStringLiteral("first")));
        desktop.copyWithXclip("second");
        ASSERT_TRUE(waitForArchivedTop(QStringLiteral("second")));
        app.stop();
    }
    const QDateTime written = QFileInfo(archivePath()).lastModified();
    const qint64 inode =
        QFileInfo(archivePath()).fileTime(QFileDevice::FileMetadataChangeTime).toMSecsSinceEpoch();

    App app(home);
    ASSERT_TRUE(app.waitUntilStarted());
    EXPECT_TRUE(app.waitForMenuItem(QStringLiteral("2 clips (disabled)")));
    QThread::msleep(1000);
    EXPECT_EQ(QFileInfo(archivePath()).lastModified(), written); // the restore wrote nothing
    EXPECT_EQ(QFileInfo(archivePath()).fileTime(QFileDevice::FileMetadataChangeTime).toMSecsSinceEpoch(),
              inode);

    desktop.copyWithXclip("third");
    ASSERT_TRUE(waitForArchivedTop(QStringLiteral("third")));
    EXPECT_EQ(archivedContents(), (QStringList{"third", "second", "first"}));
}

TEST_F(AppEndToEndTest, ClearStackOnQuitKeepsNoArchive) {
    writeArchive(
        R"({"version":2,"clips":[{"id":"0E4E7E1C-7D5B-4B5E-9C1F-2F5B4C3A1D00","content":"old","kind":"text","capturedAt":1,"isPinned":false}]})");
    home.writePreferences(R"({"clearStackOnQuit": true, "hasCompletedOnboarding": true})");
    App app(home);
    ASSERT_TRUE(app.waitUntilStarted());
    EXPECT_FALSE(QFile::exists(archivePath()));
    EXPECT_TRUE(app.menu().contains(QStringLiteral("0 clips (disabled)")));

    desktop.copyWithXclip("kept in memory only");
    EXPECT_TRUE(app.waitForMenuItem(QStringLiteral("1 clips (disabled)")));
    QThread::msleep(500);
    EXPECT_FALSE(QFile::exists(archivePath()));

    // A save killed in an earlier run left its temporary file: it goes by the time we have quit.
    const QString leftover =
        QFileInfo(archivePath()).path() + QStringLiteral("/.clips.json.vellumo-save-k1LLed");
    QFile file(leftover);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("a killed save's history");
    file.close();
    app.stop();
    EXPECT_FALSE(QFile::exists(leftover));
    EXPECT_FALSE(QFile::exists(archivePath()));
}

TEST_F(AppEndToEndTest, UnreadableArchiveIsKeptAsideAndReported) {
    const QByteArray bytes = R"({"version":3,"clips":[]})";
    writeArchive(bytes);
    App app(home);
    ASSERT_TRUE(app.waitUntilStarted());
    EXPECT_TRUE(app.menu().contains(QStringLiteral("0 clips (disabled)")));
    const QStringList kept = QDir(QFileInfo(archivePath()).path())
                                 .entryList({QStringLiteral("clips.json.unreadable-*")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    QFile keptFile(QFileInfo(archivePath()).path() + QLatin1Char('/') + kept.first());
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(keptFile.readAll(), bytes);
    EXPECT_TRUE(QTest::qWaitFor([&] { return app.errors().contains(kept.first()); }, 5000))
        << qPrintable(app.errors());
    // And in the tray, once the icon is docked.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            app.nextMenu(100);
            return app.notices().contains(QStringLiteral("Vellumo could not read its clip history"));
        },
        10000));

    desktop.copyWithXclip("a fresh start");
    ASSERT_TRUE(waitForArchivedTop(QStringLiteral("a fresh start")));
    EXPECT_EQ(archivedContents().size(), 1);
    EXPECT_TRUE(QFile::exists(keptFile.fileName()));
}

TEST_F(AppEndToEndTest, UnreadablePreferencesAreKeptAsideAndCaptureStartsPaused) {
    home.writePreferences(R"({"excludedBundleIdentifiers": ["org.example.Vault"],})");
    App app(home);
    ASSERT_TRUE(app.waitUntilStarted());
    EXPECT_TRUE(app.waitForMenuItem(QStringLiteral("Resume Capture")));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return app.errors().contains(QStringLiteral("preferences.json.unreadable-")); }, 5000))
        << qPrintable(app.errors());
    desktop.copyWithXclip("while paused");
    EXPECT_FALSE(app.waitForMenuItem(QStringLiteral("1 clips (disabled)"), 1500));
}

TEST_F(AppEndToEndTest, FifoAsArchiveDoesNotHangTheStart) {
    QDir().mkpath(QFileInfo(archivePath()).path());
    ASSERT_EQ(::mkfifo(QFile::encodeName(archivePath()).constData(), 0600), 0);
    App app(home);
    ASSERT_TRUE(app.waitUntilStarted());
    desktop.copyWithXclip("kept in memory");
    EXPECT_TRUE(app.waitForMenuItem(QStringLiteral("1 clips (disabled)")));
    EXPECT_TRUE(app.errors().contains(QStringLiteral("not a regular file"))) << qPrintable(app.errors());
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(archivePath()).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// One instance per data folder: a second session of the same user (its own runtime folder, the same
// home) must not capture into the same archive.
TEST_F(AppEndToEndTest, SecondInstanceOfTheSameDataFolderExitsAndTheFirstKeepsCapturing) {
    App first(home);
    ASSERT_TRUE(first.waitUntilStarted());
    QTemporaryDir otherRuntime;
    ASSERT_EQ(::chmod(QFile::encodeName(otherRuntime.path()).constData(), 0700), 0);
    QProcessEnvironment otherSession;
    otherSession.insert(QStringLiteral("XDG_RUNTIME_DIR"), otherRuntime.path());
    App second(home, otherSession);
    ASSERT_TRUE(second.waitForExit(10000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.errors().contains(QStringLiteral("already running"))) << qPrintable(second.errors());
    EXPECT_TRUE(first.isRunning());
    desktop.copyWithXclip("still captured");
    EXPECT_TRUE(waitForArchivedTop(QStringLiteral("still captured")));
}

TEST_F(AppEndToEndTest, DataFolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    const QString folder = QFileInfo(archivePath()).path();
    QDir().mkpath(folder);
    ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    App app(home);
    ASSERT_TRUE(app.waitForExit(10000));
    EXPECT_EQ(app.exitCode(), 1);
    EXPECT_TRUE(app.errors().contains(QStringLiteral("another user"))) << qPrintable(app.errors());
}

TEST_F(AppEndToEndTest, UpdateCheckSetsAndClearsUpdateAvailable) {
    LoopbackHttpServer feed(nullptr, VELLUMO_E2E_FEED_PORT);
    feed.respond(
        200, R"({"version": "999.0", "build": 1, "releasePage": "https://vellumo.invalid/releases/999.0"})");
    App app(home);
    ASSERT_TRUE(app.waitUntilStarted());
    // The scheduled check finds a newer release.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return app.nextMenu(100) && app.menu().contains(QStringLiteral("Update Available…")); },
        15000));

    // The user's check finds nothing newer: the item reads "Check for Updates…" again.
    feed.respond(
        200, R"({"version": "0.0.1", "build": 1, "releasePage": "https://vellumo.invalid/releases/0.0.1"})");
    ASSERT_TRUE(app.chooseMenuItem(QStringLiteral("Update Available…")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return app.nextMenu(100) && app.menu().contains(QStringLiteral("Check for Updates…")); },
        15000));
    Desktop::run(QStringLiteral("xdotool"),
                 {QStringLiteral("key"), QStringLiteral("Escape")}); // the "up to date" dialog
}

TEST(CommandLineTest, OptionsAnswerInTheUsualFormAndUnknownOnesExitWithTwo) {
    const struct {
        QStringList arguments;
        int status;
        QString out;
        QString err;
    } cases[] = {
        {{"--version"}, 0, QStringLiteral("vellumo " VELLUMO_VERSION " (build "), {}},
        {{"--help"}, 0, QStringLiteral("Usage: vellumo [OPTION]"), {}},
        {{"--bogus"}, 2, {}, QStringLiteral("vellumo: unknown option '--bogus'")},
        {{"--toggle", "--settings"}, 2, {}, QStringLiteral("cannot be given together")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.arguments.join(u' ')));
        QProcess vellumo;
        vellumo.start(QStringLiteral(VELLUMO_E2E_PATH), c.arguments);
        ASSERT_TRUE(vellumo.waitForFinished(10000));
        EXPECT_EQ(vellumo.exitCode(), c.status);
        const QString out = QString::fromUtf8(vellumo.readAllStandardOutput());
        const QString err = QString::fromUtf8(vellumo.readAllStandardError());
        EXPECT_TRUE(out.startsWith(c.out)) << qPrintable(out);
        EXPECT_TRUE(err.contains(c.err)) << qPrintable(err);
        if (c.status != 0) {
            EXPECT_TRUE(out.isEmpty());
            EXPECT_TRUE(err.contains(QStringLiteral("Try 'vellumo --help'"))) << qPrintable(err);
        }
    }
}

// Closes a window as its title bar's close button does.
bool closeWindow(const QString& window) {
    QProcess close;
    close.start(QStringLiteral(WM_CLOSE_PATH), {window});
    return close.waitForFinished(5000) && close.exitCode() == 0;
}

TEST_F(AppEndToEndTest, MenuHoldsEveryItemInOrderAndOpensTheWindows) {
    App app(home);
    ASSERT_TRUE(app.waitUntilStarted());
    // This display offers XTEST, so the item about direct pasting stays out.
    EXPECT_EQ(app.menu(), (QStringList{"0 clips (disabled)", "-", "Show Copy Stack\tSuper+Shift+V",
                                       "Clear Stack (disabled)", "Pause Capture", "-", "Send Feedback…",
                                       "Check for Updates…", "Settings", "Quit Vellumo"}));

    // Each item opens its window; closed, it goes.
    for (const auto& [item, title] :
         {std::pair{"Settings", "Vellumo Settings"}, {"Send Feedback…", "Send Feedback"}}) {
        SCOPED_TRACE(item);
        ASSERT_TRUE(app.chooseMenuItem(QString::fromUtf8(item)));
        const std::optional<QString> window = Desktop::waitForWindow(QString::fromUtf8(title));
        ASSERT_TRUE(window);
        ASSERT_TRUE(closeWindow(*window));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !Desktop::waitForWindow(QString::fromUtf8(title), 100); }, 5000));
    }

    // A second launch with --settings, as the desktop's action does, reaches the running instance.
    QProcess second;
    second.setProcessEnvironment(home.environment());
    second.start(QStringLiteral(VELLUMO_E2E_PATH), {QStringLiteral("--settings")});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(Desktop::waitForWindow(QStringLiteral("Vellumo Settings")));
    EXPECT_TRUE(app.isRunning());
}

// An application chosen in the settings is excluded from then on: the chooser lists the desktop
// entries installed for the user, and the window in front is known by the same entry.
TEST_F(AppEndToEndTest, ApplicationAddedInTheSettingsIsNoLongerCaptured) {
    QDir().mkpath(home.dataHome() + QStringLiteral("/applications"));
    QFile entry(home.dataHome() + QStringLiteral("/applications/org.example.Editor.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write(
        "[Desktop Entry]\nType=Application\nName=Example Editor\nExec=xmessage\nStartupWMClass=Xmessage\n");
    entry.close();
    App app(home);
    ASSERT_TRUE(app.waitUntilStarted());
    desktop.copyWithXclip("captured before");
    ASSERT_TRUE(waitForArchivedTop(QStringLiteral("captured before")));

    QProcess settings;
    settings.setProcessEnvironment(home.environment());
    settings.start(QStringLiteral(VELLUMO_E2E_PATH), {QStringLiteral("--settings")});
    ASSERT_TRUE(settings.waitForFinished(10000));
    const std::optional<QString> window = Desktop::waitForWindow(QStringLiteral("Vellumo Settings"));
    ASSERT_TRUE(window);
    // The Privacy tab, then "Add Application…" (where the window draws them with the test session's
    // fonts: the button at the bottom left, below captions whose length may change), then the
    // chooser: typed filter, first match, Return.
    Desktop::clickInWindow(*window, 150, 25);
    Desktop::clickInWindow(*window, 77, Desktop::windowSize(*window).height() - 34);
    ASSERT_TRUE(Desktop::waitForWindow(QStringLiteral("Add Application")));
    Desktop::run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                             QStringLiteral("40"), QStringLiteral("example editor")});
    Desktop::run(QStringLiteral("xdotool"),
                 {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("100"),
                  QStringLiteral("Down"), QStringLiteral("Return")});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QFile preferences(home.configHome() + QStringLiteral("/Vellumo/preferences.json"));
            return preferences.open(QIODevice::ReadOnly) &&
                   QJsonDocument::fromJson(preferences.readAll())
                           .object()
                           .value("excludedBundleIdentifiers") ==
                       QJsonArray{QStringLiteral("org.example.Editor")};
        },
        5000));
    closeWindow(*window);

    // Copied while the editor is in front: not captured.
    ASSERT_TRUE(Desktop::activate(QStringLiteral("Xmessage")));
    desktop.copyWithXclip("copied in the excluded editor");
    waitPollPeriods(4);
    EXPECT_EQ(archivedContents().value(0), QStringLiteral("captured before"));
}

TEST_F(AppEndToEndTest, WelcomeWindowShowsOnEachStartUntilFinished) {
    PrivateHome fresh(PrivateHome::User::new_);
    {
        App app(fresh);
        ASSERT_TRUE(app.waitUntilStarted());
        std::optional<QString> welcome = Desktop::waitForWindow(QStringLiteral("Welcome to Vellumo"));
        ASSERT_TRUE(welcome);
        // Closed without finishing: it comes back at the next start.
        ASSERT_TRUE(closeWindow(*welcome));
        ASSERT_TRUE(QTest::qWaitFor(
            [] { return !Desktop::waitForWindow(QStringLiteral("Welcome to Vellumo"), 100); }, 5000));
    }
    {
        App app(fresh);
        ASSERT_TRUE(app.waitUntilStarted());
        std::optional<QString> welcome = Desktop::waitForWindow(QStringLiteral("Welcome to Vellumo"));
        ASSERT_TRUE(welcome);
        // Return presses "Continue" three times, then "Finish".
        Desktop::run(QStringLiteral("xdotool"),
                     {QStringLiteral("windowactivate"), QStringLiteral("--sync"), *welcome});
        for (int step = 0; step < 4; ++step) {
            Desktop::run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
            QThread::msleep(300);
        }
        EXPECT_TRUE(QTest::qWaitFor(
            [] { return !Desktop::waitForWindow(QStringLiteral("Welcome to Vellumo"), 100); }, 5000));
    }
    {
        App app(fresh);
        ASSERT_TRUE(app.waitUntilStarted());
        EXPECT_FALSE(Desktop::waitForWindow(QStringLiteral("Welcome to Vellumo"), 3000));
    }
}

class AppWithoutTrayHostTest : public AppEndToEndTest {
  protected:
    bool startsWithTrayHost() const override { return false; }
};

TEST_F(AppWithoutTrayHostTest, RunsWithoutATrayAndDocksWhenOneStarts) {
    App app(home);
    ASSERT_TRUE(app.waitUntilStarted());
    desktop.copyWithXclip("no tray yet");
    ASSERT_TRUE(waitForArchivedTop(QStringLiteral("no tray yet")));
    EXPECT_TRUE(app.isRunning());
    EXPECT_FALSE(dockedIcon());

    // The tray host starts after us, as happens when both start at login.
    startTrayHost();
    EXPECT_TRUE(QTest::qWaitFor([] { return dockedIcon().has_value(); }, 10000));
    EXPECT_TRUE(app.isRunning());
}

TEST_F(AppEndToEndTest, TrayIconScreenshot) {
    App app(home);
    ASSERT_TRUE(app.waitUntilStarted());
    for (const char* text : {"one", "two", "three", "four", "five", "six", "seven"}) {
        desktop.copyWithXclip(text);
        ASSERT_TRUE(waitForArchivedTop(QString::fromLatin1(text)));
    }
    ASSERT_TRUE(app.waitForMenuItem(QStringLiteral("7 clips (disabled)")));
    QThread::msleep(500);
    // For people to look at: the tray with the icon showing its count.
    const QString folder = QStringLiteral(SCREENSHOT_DIR);
    QDir().mkpath(folder);
    Desktop::run(QStringLiteral("import"),
                 {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                  QStringLiteral("160x30+1120+0"), folder + QStringLiteral("/tray-icon.png")});
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/tray-icon.png")));
}

// The clipboard as another program pastes it: empty when nobody owns it.
QByteArray pastedText() {
    return Desktop::run(QStringLiteral("xclip"),
                        {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
}

void quit(QProcess* process) {
    process->kill();
    process->waitForFinished(5000);
}

// A copy outlives the program that made it, and is archived once; a password manager's copy, which
// Vellumo does not keep, goes with its program.
TEST_F(AppEndToEndTest, ClipboardOutlivesTheProgramThatCopied) {
    App app(home);
    ASSERT_TRUE(app.waitUntilStarted());

    quit(desktop.copyWithOwner({QStringLiteral("text/plain;charset=utf-8:=a password"),
                                QStringLiteral("x-kde-passwordManagerHint:=secret")}));
    waitPollPeriods(3);
    EXPECT_EQ(pastedText(), QByteArray());

    QProcess* xclip = desktop.copyWithXclip("outlives xclip");
    ASSERT_TRUE(waitForArchivedTop(QStringLiteral("outlives xclip")));
    quit(xclip);
    EXPECT_TRUE(QTest::qWaitFor([] { return pastedText() == "outlives xclip"; }, 5000));
    waitPollPeriods(3); // several looks: our own write is not captured again
    EXPECT_EQ(archivedContents(), QStringList{"outlives xclip"});
}

// A GTK program hands its clipboard to the clipboard manager as it quits: Vellumo answers that it
// keeps the copy, and the clipboard still holds it once the program has gone.
TEST_F(AppEndToEndTest, GtkProgramThatQuitsLeavesItsCopyOnTheClipboard) {
    QProcessEnvironment logging;
    logging.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("vellumo.clipboard.debug=true"));
    App app(home, logging);
    ASSERT_TRUE(app.waitUntilStarted());
    ASSERT_TRUE(desktop.openActiveWindow(QStringLiteral("zenity"),
                                         {QStringLiteral("--entry"), QStringLiteral("--title=Copy and quit")},
                                         QStringLiteral("Zenity")));
    Desktop::run(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                             QStringLiteral("40"), QStringLiteral("copied in zenity")});
    Desktop::run(QStringLiteral("xdotool"),
                 {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("100"),
                  QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")});
    ASSERT_TRUE(waitForArchivedTop(QStringLiteral("copied in zenity")));

    Desktop::run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    EXPECT_TRUE(
        QTest::qWaitFor([] { return !Desktop::waitForWindow(QStringLiteral("Copy and quit"), 100); }, 10000));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return app.errors().contains(QStringLiteral("the clipboard is kept")); }, 5000))
        << qPrintable(app.errors());
    EXPECT_TRUE(QTest::qWaitFor([] { return pastedText() == "copied in zenity"; }, 5000));
    waitPollPeriods(3);
    EXPECT_EQ(archivedContents(), QStringList{"copied in zenity"});
}

} // namespace
