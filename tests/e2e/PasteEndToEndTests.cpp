// From the hot key to the paste, with the real application on a real X server: Super+Shift+V opens the
// panel over the application in front, the panel's keys choose a clip, and the clip lands in that
// application (a GTK entry from zenity, or the tests' key logger, which writes down the keys it gets).

#include "E2eSupport.h"
#include "capture/CaptureFixtures.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <ostream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Readable failures: text as text.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
void PrintTo(const QByteArray& bytes, std::ostream* out) {
    *out << '"' << bytes.toStdString() << '"';
}

namespace {

// For people to look at: the whole screen, as the user sees it, in build/screenshots/.
void screenshot(const QString& name) {
    const QString folder = QStringLiteral(SCREENSHOT_DIR);
    QDir().mkpath(folder);
    Desktop::run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                            folder + u'/' + name + QStringLiteral(".png")});
}

// Brings a new window of `windowClass` to the front. xdotool gives up when the window manager has not
// yet finished taking in a window that is already mapped (seen on busy machines): try again then.
bool activateNewWindow(const QString& windowClass) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (Desktop::activate(windowClass))
            return true;
        QThread::msleep(200);
    }
    return false;
}

// The application under test, reporting on stdout its menu, the panel opening and closing, and each
// paste's end. Lines are read in order: waitFor() consumes everything up to the line it finds.
class App {
  public:
    App(const PrivateHome& home, const QString& temporaryFolder, const QStringList& arguments = {}) {
        QProcessEnvironment environment = home.environment();
        // Nothing of ours may land in the temporary folder: it is the test's, so the test can look.
        environment.insert(QStringLiteral("TMPDIR"), temporaryFolder);
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(VELLUMO_E2E_PATH), arguments);
    }
    pid_t processId() const { return pid_t(m_process.processId()); }
    // Quits it as the session would, and expects a clean exit: a crash or a sanitizer's report at quit
    // fails the test.
    ~App() { quit(); }
    void quit() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(10000)) {
            ADD_FAILURE() << "Vellumo did not quit";
            m_process.kill();
            m_process.waitForFinished(5000);
            return;
        }
        EXPECT_EQ(m_process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_process.exitCode(), 0) << qPrintable(errors());
    }

    // Once it has started, the hot key is grabbed and capture runs.
    bool waitUntilStarted() { return waitFor("menu ", 15000).has_value(); }

    // The next line starting with `prefix` within the time; the lines before it are passed over.
    std::optional<QByteArray> waitFor(const QByteArray& prefix, int timeoutMs = 10000) {
        LineReader lines(m_process);
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            const std::optional<QByteArray> line =
                lines.next(int(std::max<qint64>(1, deadline.remainingTime())));
            if (line && line->startsWith(prefix))
                return line;
        }
        return std::nullopt;
    }
    // Whether a line starting with `prefix` comes within the time (nothing is expected: keep it short).
    bool says(const QByteArray& prefix, int timeoutMs) { return waitFor(prefix, timeoutMs).has_value(); }

    QString errors() { return QString::fromUtf8(m_process.readAllStandardError()); }

  private:
    QProcess m_process;
};

// The tests' key logger in front: every key it receives, as the X server delivered it.
class KeyLogger {
  public:
    explicit KeyLogger(const QString& windowClass) {
        m_process.start(QStringLiteral(KEY_LOGGER_PATH), {windowClass});
        m_ready = LineReader(m_process).next(10000) == QByteArray("ready") && activateNewWindow(windowClass);
    }
    // A window of the program `windowClass` with a title of its own, so that a test can tell it from the
    // program's other windows (window() is its X id); not brought to the front.
    KeyLogger(const QString& windowClass, const QString& title) {
        m_process.start(QStringLiteral(KEY_LOGGER_PATH), {windowClass, title});
        if (LineReader(m_process).next(10000) == QByteArray("ready"))
            m_window = Desktop::waitForWindow(title).value_or(QString());
        m_ready = !m_window.isEmpty();
    }
    ~KeyLogger() { quit(); }
    bool ready() const { return m_ready; }
    const QString& window() const { return m_window; }

    // The presses it received within the time, "KEY MODIFIERS" each ("v ctrl").
    QList<QByteArray> presses(int timeoutMs) { return received("press ", timeoutMs); }
    // The pointer buttons pressed in it within the time ("1" for the left one).
    QList<QByteArray> buttons(int timeoutMs) { return received("button ", timeoutMs); }

    // What its lines starting with `prefix` said within the time.
    QList<QByteArray> received(const QByteArray& prefix, int timeoutMs) {
        LineReader lines(m_process);
        QList<QByteArray> received;
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            if (const std::optional<QByteArray> line =
                    lines.next(int(std::max<qint64>(1, deadline.remainingTime()))))
                if (line->startsWith(prefix))
                    received.append(line->mid(prefix.size()));
        }
        return received;
    }

    void quit() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

  private:
    QProcess m_process;
    bool m_ready = false;
    QString m_window;
};

// `zenity --entry` in front: a GTK text entry that prints what it holds when Return is pressed in it.
class ZenityEntry {
  public:
    ZenityEntry() {
        m_process.start(QStringLiteral("zenity"),
                        {QStringLiteral("--entry"), QStringLiteral("--text=Paste here")});
        m_ready = m_process.waitForStarted(5000) && activateNewWindow(QStringLiteral("Zenity"));
    }
    ~ZenityEntry() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool ready() const { return m_ready; }

    // Presses Return in the entry: the text it held, or nothing when zenity did not answer.
    std::optional<QString> submit() {
        Desktop::run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
        if (!m_process.waitForFinished(10000))
            return std::nullopt;
        QString text = QString::fromUtf8(m_process.readAllStandardOutput());
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        return text;
    }

  private:
    QProcess m_process;
    bool m_ready = false;
};

// A real application in front, started with the test's private home and a UTF-8 locale, stopped at
// the end.
class RealApplication {
  public:
    RealApplication(const PrivateHome& home, const QString& program, const QStringList& arguments) {
        QProcessEnvironment environment = home.environment();
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(program, arguments);
    }
    ~RealApplication() {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool started() { return m_process.waitForStarted(5000); }

  private:
    QProcess m_process;
};

// What a terminal program reads, byte for byte as it arrives (no line editing), written to the file and
// shown once on the terminal.
QStringList recordingShell(const QString& file) {
    return {QStringLiteral("sh"), QStringLiteral("-c"),
            QStringLiteral("stty -icanon -echo min 1 time 0; exec tee '%1'").arg(file)};
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray primarySelection() {
    return Desktop::run(QStringLiteral("xclip"),
                        {QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-o")});
}

QByteArray xclipOut(const QString& target) {
    return Desktop::run(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                  QStringLiteral("-o"), QStringLiteral("-t"), target});
}

QStringList clipboardTargets() {
    return QString::fromUtf8(xclipOut(QStringLiteral("TARGETS")))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Keys typed through XTEST, as the user would (the key names of xdotool).
void typeKeys(const QStringList& keys) {
    Desktop::run(QStringLiteral("xdotool"),
                 QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40")} + keys);
}

// The id of the active window, as the window manager names it.
QByteArray activeWindow() {
    return Desktop::run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")}).trimmed();
}

// Where our visible windows are (the panel, the toast), in screen coordinates.
QList<QRect> ourVisibleWindows() {
    QList<QRect> geometries;
    const QList<QByteArray> windows =
        Desktop::run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                 QStringLiteral("--classname"), QStringLiteral("vellumo")})
            .split('\n');
    for (const QByteArray& window : windows) {
        if (window.isEmpty())
            continue;
        const QByteArray shell =
            Desktop::run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"),
                                                     QStringLiteral("--shell"), QString::fromLatin1(window)});
        QRect geometry;
        for (const QByteArray& line : shell.split('\n')) {
            const QByteArray value = line.mid(line.indexOf('=') + 1);
            if (line.startsWith("X="))
                geometry.moveLeft(value.toInt());
            else if (line.startsWith("Y="))
                geometry.moveTop(value.toInt());
            else if (line.startsWith("WIDTH="))
                geometry.setWidth(value.toInt());
            else if (line.startsWith("HEIGHT="))
                geometry.setHeight(value.toInt());
        }
        geometries.append(geometry);
    }
    return geometries;
}

// The panel's window while it is on the screen: a visible window of ours as wide as the panel.
std::optional<QRect> panelOnScreen() {
    for (const QRect& geometry : ourVisibleWindows())
        if (geometry.width() >= 560)
            return geometry;
    return std::nullopt;
}

struct SeedClip {
    SeedClip(QString content, const char* kind, QByteArray imageData = {}, QStringList fileURLs = {})
        : content(std::move(content)), kind(kind), imageData(std::move(imageData)),
          fileURLs(std::move(fileURLs)) {}
    QString content;
    const char* kind;
    QByteArray imageData;
    QStringList fileURLs;
};

const QList<SeedClip> fourTexts = {
    {QStringLiteral("alpha one"), "text"},
    {QStringLiteral("beta two"), "text"},
    {QStringLiteral("gamma \u2014 three"), "text"},
    {QStringLiteral("delta four"), "text"},
};

class PasteEndToEndTest : public ::testing::Test {
  protected:
    PrivateHome home;
    Desktop desktop;
    QTemporaryDir temporaryFolder;
    std::optional<App> app; // made by start()

    // How every test here begins: the application started over an archive of `clips` (newest first),
    // waited for until it runs (the hot key grabbed, capture on).
    bool start(const QList<SeedClip>& clips = fourTexts) {
        writeArchive(clips);
        app.emplace(home, temporaryFolder.path());
        if (app->waitUntilStarted())
            return true;
        ADD_FAILURE() << "Vellumo did not start: " << qPrintable(app->errors());
        return false;
    }

    QString archivePath() const { return home.dataHome() + QStringLiteral("/Vellumo/clips.json"); }

    // The archive the application starts with, newest clip first.
    void writeArchive(const QList<SeedClip>& clips) const {
        QJsonArray array;
        // Seconds since 2001-01-01, the archive's time base; one minute apart, the newest a minute ago.
        const double now = double(QDateTime::currentSecsSinceEpoch() - 978307200);
        for (qsizetype i = 0; i < clips.size(); ++i) {
            const SeedClip& seed = clips[i];
            QJsonObject clip{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()},
                             {"content", seed.content},
                             {"kind", QString::fromLatin1(seed.kind)},
                             {"capturedAt", now - 60.0 * double(i + 1)},
                             {"isPinned", false},
                             {"sourceApplicationName", "Editor"}};
            if (!seed.imageData.isEmpty())
                clip.insert("imageData", QString::fromLatin1(seed.imageData.toBase64()));
            if (!seed.fileURLs.isEmpty())
                clip.insert("fileURLs", QJsonArray::fromStringList(seed.fileURLs));
            array.append(clip);
        }
        QDir().mkpath(QFileInfo(archivePath()).path());
        QFile file(archivePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"version", 2}, {"clips", array}}).toJson());
    }

    QJsonArray archivedClips() const {
        QFile file(archivePath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object().value("clips").toArray();
    }
    QStringList archivedContents() const {
        QStringList contents;
        for (const QJsonValue& clip : archivedClips())
            contents.append(clip.toObject().value("content").toString());
        return contents;
    }

    // Presses the hot key and waits until the panel is on the screen and holds the keyboard.
    static bool openPanelWithHotKey(App& app) {
        Desktop::run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("super+shift+v")});
        return waitForPanel(app);
    }
    static bool waitForPanel(App& app) {
        if (!app.waitFor("panel shown")) {
            ADD_FAILURE() << "the panel did not open";
            return false;
        }
        if (!QTest::qWaitFor([] { return panelOnScreen().has_value(); }, 5000)) {
            ADD_FAILURE() << "the panel is not on the screen"
                          << (app.says("panel hidden", 100) ? " (it closed again)" : "");
            return false;
        }
        // The popup takes the keyboard once the server has mapped it.
        QThread::msleep(150);
        return true;
    }
};

// Each way of choosing, into a GTK entry: the text that lands there, or nothing at all.
TEST_F(PasteEndToEndTest, HotKeyOpensThePanelOverTheTargetAndTheChoiceLandsThere) {
    ASSERT_TRUE(start());

    struct Case {
        const char* name;
        QStringList keys;
        QString pasted;
    };
    const Case cases[] = {
        {"Down, Return: the second clip", {"Down", "Return"}, QStringLiteral("beta two")},
        {"typed part of a clip, Return: that clip",
         {"a", "m", "m", "a", "Return"},
         QStringLiteral("gamma \u2014 three")},
        {"Ctrl+4: the fourth clip", {"ctrl+4"}, QStringLiteral("delta four")},
        {"Escape clears the query, Return then pastes the first clip",
         {"d", "e", "l", "Escape", "Return"},
         QStringLiteral("alpha one")},
        {"a second Escape closes without pasting", {"d", "e", "l", "Escape", "Escape"}, QString()},
    };
    const QList<QByteArray> display =
        Desktop::run(QStringLiteral("xdotool"), {QStringLiteral("getdisplaygeometry")}).trimmed().split(' ');
    ASSERT_EQ(display.size(), 2);
    const QSize screenSize(display[0].toInt(), display[1].toInt());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZenityEntry target;
        ASSERT_TRUE(target.ready());
        const QByteArray targetWindow = activeWindow();
        ASSERT_TRUE(openPanelWithHotKey(*app));
        // Over the target, which stays the active window: that is where the paste goes. Centred on the
        // screen (this one has no panels), its top 22 % of the height below the top.
        EXPECT_EQ(activeWindow(), targetWindow);
        const std::optional<QRect> panel = panelOnScreen();
        ASSERT_TRUE(panel);
        EXPECT_NEAR(panel->center().x(), screenSize.width() / 2, 1);
        EXPECT_EQ(panel->top(), int(0.22 * screenSize.height()));
        if (&c == &cases[0])
            screenshot(QStringLiteral("panel-over-target"));
        typeKeys(c.keys);
        ASSERT_TRUE(app->waitFor("panel hidden"));
        if (!c.pasted.isEmpty())
            ASSERT_EQ(app->waitFor("paste "), QByteArray("paste posted 1"));
        else
            EXPECT_FALSE(app->says("paste ", 500));
        EXPECT_EQ(target.submit(), c.pasted);
    }

    // Nothing pasted was captured again: a copy made now lands right on top of the stack as it was.
    desktop.copyWithXclip("made after the pastes");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return archivedContents().value(0) == u"made after the pastes"; }, 10000));
    EXPECT_EQ(archivedContents(), (QStringList{"made after the pastes", "alpha one", "beta two",
                                               "gamma \u2014 three", "delta four"}));
}

// A click outside the open panel closes it and reaches the window clicked, which then has the
// keyboard; a click on a row inside still pastes that row.
TEST_F(PasteEndToEndTest, ClickOutsideClosesThePanelAndReachesTheWindowClicked) {
    ASSERT_TRUE(start());
    KeyLogger logger(QStringLiteral("ClickTarget"));
    ASSERT_TRUE(logger.ready());
    const QString loggerWindow = QString::fromLatin1(activeWindow());
    // Into the screen's top left corner, away from where the panel opens (the window manager may have
    // placed it under the panel).
    Desktop::run(QStringLiteral("xdotool"), {QStringLiteral("windowmove"), QStringLiteral("--sync"),
                                             loggerWindow, QStringLiteral("20"), QStringLiteral("40")});

    ASSERT_TRUE(openPanelWithHotKey(*app));
    const std::optional<QRect> panel = panelOnScreen();
    ASSERT_TRUE(panel);
    ASSERT_FALSE(panel->intersects(QRect(20, 40, 320, 120)));
    Desktop::clickInWindow(loggerWindow, 20, 20);
    ASSERT_TRUE(app->waitFor("panel hidden", 5000)) << "a click outside closes the panel";
    EXPECT_EQ(logger.buttons(1000), QList<QByteArray>{"1"}) << "and the window clicked gets it";
    EXPECT_FALSE(app->says("paste ", 200));
    typeKeys({QStringLiteral("x")});
    EXPECT_EQ(logger.presses(1000), QList<QByteArray>{"x none"}) << "the keyboard is the logger's again";

    // A row of the list, in the middle of the panel: a press there is the panel's own.
    ASSERT_TRUE(openPanelWithHotKey(*app));
    Desktop::run(QStringLiteral("xdotool"),
                 {QStringLiteral("mousemove"), QString::number(panel->center().x()),
                  QString::number(panel->center().y()), QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(app->waitFor("panel hidden", 5000));
    EXPECT_EQ(app->waitFor("paste ", 5000), QByteArray("paste posted 1"));
    EXPECT_TRUE(logger.buttons(500).isEmpty());
}

// The paste key as the target receives it: exactly Ctrl+V, also while the user still holds the hot
// key's Super and Shift, and Shift+Insert in a terminal (its desktop entry says TerminalEmulator).
TEST_F(PasteEndToEndTest, TargetReceivesExactlyItsPasteKey) {
    QDir().mkpath(home.dataHome() + QStringLiteral("/applications"));
    QFile entry(home.dataHome() + QStringLiteral("/applications/org.example.TestTerminal.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Test Terminal\nExec=key_logger TestTerminal\n"
                "StartupWMClass=TestTerminal\nCategories=System;TerminalEmulator;\n");
    entry.close();
    ASSERT_TRUE(start());

    struct Case {
        const char* windowClass;
        bool holdsHotKey;
        QList<QByteArray> expected;
    };
    const Case cases[] = {
        {"TestEditor", false, {"0xffe3 none", "v ctrl"}},
        {"TestEditor", true, {"0xffe3 none", "v ctrl"}},
        {"TestTerminal", false, {"0xffe1 none", "0xff63 shift"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.windowClass) + (c.holdsHotKey ? ", hot key held" : ""));
        KeyLogger target(QString::fromLatin1(c.windowClass));
        ASSERT_TRUE(target.ready());
        if (c.holdsHotKey) {
            // Super and Shift stay down through the choice, as when the user presses Return at once.
            Desktop::run(QStringLiteral("xdotool"),
                         {QStringLiteral("keydown"), QStringLiteral("super+shift")});
            Desktop::run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("v")});
            ASSERT_TRUE(waitForPanel(*app));
        } else {
            ASSERT_TRUE(openPanelWithHotKey(*app));
        }
        // The hot key's Super and Shift reached the logger before the grab took the V.
        target.presses(100);
        typeKeys({QStringLiteral("Return")});
        ASSERT_EQ(app->waitFor("paste "), QByteArray("paste posted 1"));
        EXPECT_EQ(target.presses(500), c.expected);
        if (c.holdsHotKey) {
            // The coordinator let go of them for the display; the user's own release changes nothing.
            Desktop::run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("super+shift")});
            EXPECT_EQ(target.presses(300), QList<QByteArray>());
        }
        EXPECT_EQ(xclipOut(QStringLiteral("UTF8_STRING")).toStdString(), "alpha one");
    }
}

TEST_F(PasteEndToEndTest, PinAndDeletionFromThePanelReachTheArchive) {
    ASSERT_TRUE(start());
    KeyLogger target(QStringLiteral("TestEditor"));
    ASSERT_TRUE(target.ready());
    ASSERT_TRUE(openPanelWithHotKey(*app));
    target.presses(100); // the hot key's Super and Shift

    // Ctrl+P pins the selected clip; the selection follows it into the pinned section.
    typeKeys({QStringLiteral("Down"), QStringLiteral("ctrl+p")});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const QJsonValue& clip : archivedClips())
                if (clip.toObject().value("content").toString() == u"beta two")
                    return clip.toObject().value("isPinned").toBool();
            return false;
        },
        10000));

    // BackSpace with nothing typed removes the selected clip (the pinned one), and so does Delete.
    typeKeys({QStringLiteral("BackSpace")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return archivedContents().size() == 3; }, 10000));
    EXPECT_EQ(archivedContents(), (QStringList{"alpha one", "gamma \u2014 three", "delta four"}));
    typeKeys({QStringLiteral("Down"), QStringLiteral("Delete")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return archivedContents().size() == 2; }, 10000));
    EXPECT_EQ(archivedContents(), (QStringList{"alpha one", "delta four"}));

    // Ctrl+Z puts them back where they were, pinned as it was, and the archive follows.
    typeKeys({QStringLiteral("ctrl+z"), QStringLiteral("ctrl+z")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return archivedContents().size() == 4; }, 10000));
    EXPECT_EQ(archivedContents(), (QStringList{"alpha one", "beta two", "gamma \u2014 three", "delta four"}));
    EXPECT_TRUE(archivedClips().at(1).toObject().value("isPinned").toBool());

    // While something is typed, BackSpace edits the query and removes nothing; held down (the server
    // repeats it) it clears the query and still removes nothing.
    typeKeys({QStringLiteral("z"), QStringLiteral("BackSpace"), QStringLiteral("x"), QStringLiteral("y")});
    Desktop::run(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QStringLiteral("BackSpace")});
    QThread::msleep(1500); // past the server's auto-repeat delay, several repeats
    Desktop::run(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QStringLiteral("BackSpace")});
    typeKeys({QStringLiteral("Escape")});
    ASSERT_TRUE(app->waitFor("panel hidden"));
    EXPECT_FALSE(app->says("paste ", 300));
    EXPECT_EQ(archivedContents(), (QStringList{"alpha one", "beta two", "gamma \u2014 three", "delta four"}));
    EXPECT_EQ(target.presses(100), QList<QByteArray>());
}

// Qt hears late that the focus went back to the target after a paste, and then closes its popups: a
// panel asked for again at once must not vanish under the user's eyes.
TEST_F(PasteEndToEndTest, PanelAskedForRightAfterAPasteStaysOpen) {
    ASSERT_TRUE(start());
    KeyLogger target(QStringLiteral("TestEditor"));
    ASSERT_TRUE(target.ready());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(openPanelWithHotKey(*app));
        typeKeys({QStringLiteral("Return")});
        ASSERT_EQ(app->waitFor("paste "), QByteArray("paste posted 1"));
        ASSERT_TRUE(openPanelWithHotKey(*app));
        EXPECT_FALSE(app->says("panel hidden", 700));
        EXPECT_TRUE(panelOnScreen());
        typeKeys({QStringLiteral("Escape")});
        ASSERT_TRUE(app->waitFor("panel hidden"));
    }
}

TEST_F(PasteEndToEndTest, TargetThatQuitLeavesTheClipOnTheClipboardWithTheToast) {
    ASSERT_TRUE(start());
    KeyLogger target(QStringLiteral("TestEditor"));
    ASSERT_TRUE(target.ready());
    ASSERT_TRUE(openPanelWithHotKey(*app));

    target.quit();
    QThread::msleep(300);
    typeKeys({QStringLiteral("Down"), QStringLiteral("Return")});
    EXPECT_EQ(app->waitFor("paste "),
              QByteArray("paste fell back, toast visible: Copied — press Ctrl+V to paste"));
    EXPECT_EQ(xclipOut(QStringLiteral("UTF8_STRING")).toStdString(), "beta two");
    EXPECT_FALSE(panelOnScreen());
    // The bubble is on the screen, in its lower part, where the user looks for it.
    EXPECT_TRUE(QTest::qWaitFor(
        [] {
            for (const QRect& geometry : ourVisibleWindows())
                if (geometry.width() < 560 && geometry.top() > 400)
                    return true;
            return false;
        },
        2000));
    screenshot(QStringLiteral("toast"));
}

// An image offers no text: pasted into a GTK text field it inserts nothing (once, the field received the
// path of the image's file).
TEST_F(PasteEndToEndTest, AnImagePastedIntoATextFieldInsertsNothing) {
    ASSERT_TRUE(start({{QStringLiteral("Image 24\u00d716"), "image", encodedImage(24, 16, "png")}}));
    ZenityEntry target;
    ASSERT_TRUE(target.ready());
    ASSERT_TRUE(openPanelWithHotKey(*app));
    typeKeys({QStringLiteral("Return")});
    ASSERT_EQ(app->waitFor("paste "), QByteArray("paste posted 1"));
    QThread::msleep(300);
    EXPECT_EQ(target.submit(), QString());
}

// The paste key goes to the window the panel was opened over or to none: here that window is hidden
// while the panel is open, the window manager gives the focus to another window of the same program,
// and that window must not receive Ctrl+V (it once did, a second later).
TEST_F(PasteEndToEndTest, TargetHiddenWhileThePanelIsOpenGetsNoKeyAndNeitherDoesAnyOtherWindow) {
    ASSERT_TRUE(start());
    KeyLogger other(QStringLiteral("TestEditor"), QStringLiteral("Other window"));
    KeyLogger target(QStringLiteral("TestEditor"), QStringLiteral("Target window"));
    ASSERT_TRUE(other.ready() && target.ready());
    Desktop::run(QStringLiteral("xdotool"),
                 {QStringLiteral("windowactivate"), QStringLiteral("--sync"), target.window()});
    ASSERT_TRUE(openPanelWithHotKey(*app));

    Desktop::run(QStringLiteral("xdotool"),
                 {QStringLiteral("windowunmap"), QStringLiteral("--sync"), target.window()});
    Desktop::run(QStringLiteral("xdotool"),
                 {QStringLiteral("windowactivate"), QStringLiteral("--sync"), other.window()});
    typeKeys({QStringLiteral("Down"), QStringLiteral("Return")});
    EXPECT_EQ(app->waitFor("paste ", 5000), QByteArray("paste posted 0"));
    EXPECT_EQ(app->waitFor("paste ", 5000),
              QByteArray("paste fell back, toast visible: Copied — press Ctrl+V to paste"));
    EXPECT_EQ(xclipOut(QStringLiteral("UTF8_STRING")).toStdString(), "beta two");
    EXPECT_EQ(other.presses(500).count("v ctrl"), 0);
    EXPECT_EQ(target.presses(100).count("v ctrl"), 0);
}

// A second launch with --toggle, bound to a desktop shortcut where the X11 grab does not reach.
TEST_F(PasteEndToEndTest, ToggleFromASecondLaunchOpensAndClosesThePanel) {
    ASSERT_TRUE(start());
    ZenityEntry target;
    ASSERT_TRUE(target.ready());

    auto toggle = [&] {
        QProcess second;
        second.setProcessEnvironment(home.environment());
        second.start(QStringLiteral(VELLUMO_E2E_PATH), {QStringLiteral("--toggle")});
        return second.waitForFinished(10000) && second.exitStatus() == QProcess::NormalExit &&
               second.exitCode() == 0;
    };
    ASSERT_TRUE(toggle());
    ASSERT_TRUE(waitForPanel(*app));
    ASSERT_TRUE(toggle());
    ASSERT_TRUE(app->waitFor("panel hidden"));
    EXPECT_TRUE(QTest::qWaitFor([] { return !panelOnScreen(); }, 5000));

    // The panel opened by --toggle pastes into the window that was in front before the launch.
    ASSERT_TRUE(toggle());
    ASSERT_TRUE(waitForPanel(*app));
    typeKeys({QStringLiteral("Return")});
    ASSERT_EQ(app->waitFor("paste "), QByteArray("paste posted 1"));
    EXPECT_EQ(target.submit(), QStringLiteral("alpha one"));
}

// A socket left behind by a Vellumo that crashed: --toggle starts Vellumo, which opens the panel. Then
// an instance that does not answer (stopped, as its main thread is while a clipboard owner keeps it
// waiting): the launch gives up and says so, and the command it left reaches the instance once, when
// it goes on (asked twice, the panel would close and open again).
TEST_F(PasteEndToEndTest, ToggleStartsVellumoPastAStaleSocketAndNeverRunsTwice) {
    const QString folder = home.dataHome() + QStringLiteral("/Vellumo");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray socketPath = QFile::encodeName(folder + QStringLiteral("/.socket"));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(std::size_t(socketPath.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(), std::size_t(socketPath.size()));
    const int stale = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(stale);

    writeArchive(fourTexts);
    app.emplace(home, temporaryFolder.path(), QStringList{QStringLiteral("--toggle")});
    ASSERT_TRUE(app->waitUntilStarted()) << qPrintable(app->errors());
    ASSERT_TRUE(waitForPanel(*app));

    ASSERT_EQ(::kill(app->processId(), SIGSTOP), 0);
    QProcess second;
    second.setProcessEnvironment(home.environment());
    second.start(QStringLiteral(VELLUMO_E2E_PATH), {QStringLiteral("--toggle")});
    const bool finished = second.waitForFinished(15000);
    ::kill(app->processId(), SIGCONT);
    ASSERT_TRUE(finished);
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(second.readAllStandardError().contains("the running instance did not answer"));
    EXPECT_TRUE(app->waitFor("panel hidden"));
    EXPECT_FALSE(app->says("panel shown", 1500));
}

// The welcome window's trial, as a new user meets it: its chips copy like any other application, and
// the panel pastes the pick into the window's own field, Vellumo's window being a target like any other.
TEST_F(PasteEndToEndTest, WelcomeWindowTrialPastesIntoItsOwnField) {
    PrivateHome newUser(PrivateHome::User::new_);
    App app(newUser, temporaryFolder.path());
    ASSERT_TRUE(app.waitUntilStarted()) << qPrintable(app.errors());
    const std::optional<QString> welcome = Desktop::waitForWindow(QStringLiteral("Welcome to Vellumo"));
    ASSERT_TRUE(welcome);
    Desktop::run(QStringLiteral("xdotool"),
                 {QStringLiteral("windowactivate"), QStringLiteral("--sync"), *welcome});
    typeKeys({QStringLiteral("Return"), QStringLiteral("Return")}); // to "Try It"
    QThread::msleep(300);

    // Where the window draws them (500 by 575, fonts of the test session): the e-mail chip, the link
    // chip, the trial field.
    Desktop::clickInWindow(*welcome, 120, 326);
    ASSERT_TRUE(app.waitFor("menu 1 clips"));
    Desktop::clickInWindow(*welcome, 297, 326);
    ASSERT_TRUE(app.waitFor("menu 2 clips"));
    Desktop::clickInWindow(*welcome, 250, 373);

    ASSERT_TRUE(openPanelWithHotKey(app));
    typeKeys({QStringLiteral("Down"), QStringLiteral("Return")}); // the e-mail address, one below the link
    ASSERT_EQ(app.waitFor("paste "), QByteArray("paste posted 1"));
    QThread::msleep(300);
    screenshot(QStringLiteral("onboarding-trial-paste"));

    // What the field holds, read back through the clipboard.
    typeKeys({QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")});
    EXPECT_TRUE(QTest::qWaitFor(
        [] {
            return Desktop::run(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                                          QStringLiteral("clipboard")}) ==
                   "hello@example.com";
        },
        5000));
}

// Each kind goes back on the clipboard in the forms other programs read: what a program that reads the
// clipboard after the paste gets.
TEST_F(PasteEndToEndTest, EachKindReadsBackInItsForms) {
    const QByteArray png = encodedImage(24, 16, "png");
    const QString report = temporaryFolder.filePath(QStringLiteral("report.pdf"));
    const QString notes = temporaryFolder.filePath(QStringLiteral("notes v2.txt"));
    ASSERT_TRUE(start({
        {QStringLiteral("plain text \u00e9\u00e8 \u4e2d"), "text"},
        {QStringLiteral("https://example.com/a?b=c"), "url"},
        {QStringLiteral("#FF7F00"), "color"},
        {QStringLiteral("Image 24\u00d716"), "image", png},
        {QStringLiteral("report.pdf, notes v2.txt"),
         "file",
         {},
         {QString::fromLatin1(QUrl::fromLocalFile(report).toEncoded()),
          QString::fromLatin1(QUrl::fromLocalFile(notes).toEncoded())}},
    }));
    KeyLogger target(QStringLiteral("TestEditor"));
    ASSERT_TRUE(target.ready());

    auto pasteWithShortcut = [&](int number) {
        if (!openPanelWithHotKey(*app))
            return false;
        typeKeys({QStringLiteral("ctrl+%1").arg(number)});
        return app->waitFor("paste ") == QByteArray("paste posted 1");
    };

    ASSERT_TRUE(pasteWithShortcut(1)) << qPrintable(app->errors());
    // UTF-8 under the text types that programs ask for first.
    for (const QString& textType : {QStringLiteral("UTF8_STRING"), QStringLiteral("text/plain")})
        EXPECT_EQ(xclipOut(textType).toStdString(), "plain text \u00e9\u00e8 \u4e2d") << qPrintable(textType);

    ASSERT_TRUE(pasteWithShortcut(2));
    EXPECT_EQ(xclipOut(QStringLiteral("UTF8_STRING")), QByteArray("https://example.com/a?b=c"));

    ASSERT_TRUE(pasteWithShortcut(3));
    EXPECT_EQ(xclipOut(QStringLiteral("UTF8_STRING")), QByteArray("#FF7F00"));
    // Four 16-bit values in the byte order of the X server (this one is little-endian): red, green,
    // blue, alpha.
    EXPECT_EQ(xclipOut(QStringLiteral("application/x-color")), QByteArray::fromHex("ffff7f7f0000ffff"));

    ASSERT_TRUE(pasteWithShortcut(4));
    const QStringList imageTargets = clipboardTargets();
    EXPECT_TRUE(imageTargets.contains(u"image/png") && imageTargets.contains(u"image/tiff") &&
                imageTargets.contains(u"text/uri-list") &&
                imageTargets.contains(u"x-special/gnome-copied-files"))
        << qPrintable(imageTargets.join(u' '));
    EXPECT_EQ(xclipOut(QStringLiteral("image/png")), png);
    const QImage tiff = QImage::fromData(xclipOut(QStringLiteral("image/tiff")), "TIFF");
    EXPECT_EQ(tiff.size(), QSize(24, 16));
    // A text field that pastes it gets no text (once, it got the file's path).
    for (const QString& textType : {QStringLiteral("UTF8_STRING"), QStringLiteral("text/plain")})
        EXPECT_EQ(xclipOut(textType), QByteArray()) << qPrintable(textType);
    // The PNG as a file, for programs that paste only files: in a folder of Vellumo's own, the user's
    // alone, and nothing in the temporary folder.
    const QList<QByteArray> imageUris = xclipOut(QStringLiteral("text/uri-list")).split('\n');
    const QString imageFile = QUrl(QString::fromUtf8(imageUris.value(0).trimmed())).toLocalFile();
    EXPECT_EQ(QFileInfo(imageFile).path(), home.cacheHome() + QStringLiteral("/Vellumo/Pasted Images"));
    EXPECT_TRUE(QDir(temporaryFolder.path()).entryList({QStringLiteral("Vellumo*")}).isEmpty());
    QFile file(imageFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(imageFile);
    EXPECT_EQ(file.readAll(), png);
    EXPECT_EQ(file.permissions() &
                  ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
              QFileDevice::Permissions());

    ASSERT_TRUE(pasteWithShortcut(5));
    const QByteArray reportUri = QUrl::fromLocalFile(report).toEncoded();
    const QByteArray notesUri = QUrl::fromLocalFile(notes).toEncoded();
    EXPECT_EQ(xclipOut(QStringLiteral("text/uri-list")), reportUri + "\r\n" + notesUri + "\r\n");
    EXPECT_EQ(xclipOut(QStringLiteral("x-special/gnome-copied-files")),
              "copy\n" + reportUri + "\n" + notesUri);

    // Each paste typed Ctrl+V into the target, and nothing else.
    EXPECT_EQ(target.presses(300).count("v ctrl"), 5);

    // The image file was for this run only.
    app->quit();
    EXPECT_FALSE(QFile::exists(imageFile));
}

// The paste arrives, byte for byte, in every kind of terminal (each pastes the primary selection on
// Shift+Insert, and xterm takes Ctrl+V as "insert the next key literally"), in the text field of a
// terminal application (which pastes the clipboard on Shift+Insert), and still in GTK and Qt editors
// with Ctrl+V. Also when another window came to the front while the panel was open: the target is
// brought back and typed into at once, with no pause for it to settle.
TEST_F(PasteEndToEndTest, ThePasteArrivesInTerminalsTheirTextFieldsAndEditors) {
    const QString pasted = QStringLiteral("echo d\u00e9j\u00e0 vu \u2014 ok");
    ASSERT_TRUE(start({{pasted, "text"}}));

    enum class ReadBack {
        terminalInput, // what the program in the terminal read
        selectedField, // the field after typing Z and selecting it all: the primary selection
        copiedField,   // the same, copied with Ctrl+C (Qt's editors set no primary selection then)
    };
    const struct {
        const char* name;
        QString program;
        QStringList arguments; // "%1" is replaced by the file that the terminal's program writes
        QString windowClass;
        QStringList keysFirst; // typed into the application before the panel opens
        ReadBack readBack;
        bool fromBehind = false; // another window comes to the front while the panel is open
    } cases[] = {
        {"xterm", "xterm", {"-e", "%1"}, "XTerm", {}, ReadBack::terminalInput},
        {"rxvt-unicode", "urxvt", {"-e", "%1"}, "URxvt", {}, ReadBack::terminalInput},
        {"Xfce Terminal",
         "xfce4-terminal",
         {"--disable-server", "-x", "%1"},
         "Xfce4-terminal",
         {},
         ReadBack::terminalInput},
        {"QTerminal", "qterminal", {"-e", "%1"}, "qterminal", {}, ReadBack::terminalInput},
        {"Xfce Terminal's Find field",
         "xfce4-terminal",
         {"--disable-server"},
         "Xfce4-terminal",
         {"ctrl+shift+f"},
         ReadBack::selectedField},
        {"Mousepad (GTK)", "mousepad", {}, "Mousepad", {}, ReadBack::selectedField},
        {"FeatherPad (Qt)", "featherpad", {}, "FeatherPad", {}, ReadBack::copiedField},
        {"xterm, brought back", "xterm", {"-e", "%1"}, "XTerm", {}, ReadBack::terminalInput, true},
        {"Mousepad (GTK), brought back", "mousepad", {}, "Mousepad", {}, ReadBack::selectedField, true},
        {"FeatherPad (Qt), brought back", "featherpad", {}, "FeatherPad", {}, ReadBack::copiedField, true},
    };
    KeyLogger other(QStringLiteral("TestOther"), QStringLiteral("Other window"));
    ASSERT_TRUE(other.ready());
    // What Return pastes: the newest clip. A field read back through Ctrl+C adds its text to the stack.
    QString newest = pasted;
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString received = temporaryFolder.filePath(QStringLiteral("received-%1").arg(++round));
        QStringList arguments;
        for (const QString& argument : c.arguments) {
            if (argument == u"%1")
                arguments += recordingShell(received);
            else
                arguments.append(argument);
        }
        RealApplication target(home, c.program, arguments);
        ASSERT_TRUE(target.started());
        ASSERT_TRUE(activateNewWindow(c.windowClass));
        if (c.readBack == ReadBack::terminalInput) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(received); }, 10000))
                << "the terminal's program did not start";
        }
        if (!c.keysFirst.isEmpty()) {
            typeKeys(c.keysFirst);
            QThread::msleep(500);
        }
        QThread::msleep(300);
        ASSERT_TRUE(openPanelWithHotKey(*app));
        if (c.fromBehind) {
            const QByteArray targetWindow = activeWindow();
            Desktop::run(QStringLiteral("xdotool"),
                         {QStringLiteral("windowactivate"), QStringLiteral("--sync"), other.window()});
            ASSERT_NE(activeWindow(), targetWindow);
        }
        typeKeys({QStringLiteral("Return")});
        ASSERT_EQ(app->waitFor("paste "), QByteArray("paste posted 1"));
        switch (c.readBack) {
        case ReadBack::terminalInput:
            EXPECT_TRUE(QTest::qWaitFor([&] { return readFile(received) == newest.toUtf8(); }, 5000))
                << readFile(received).toStdString();
            break;
        case ReadBack::selectedField:
            QThread::msleep(300);
            typeKeys({QStringLiteral("Z"), QStringLiteral("shift+Home")});
            EXPECT_TRUE(QTest::qWaitFor([&] { return primarySelection() == newest.toUtf8() + "Z"; }, 5000))
                << primarySelection().toStdString();
            break;
        case ReadBack::copiedField:
            QThread::msleep(300);
            typeKeys({QStringLiteral("Z"), QStringLiteral("shift+Home"), QStringLiteral("ctrl+c")});
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return xclipOut(QStringLiteral("UTF8_STRING")) == newest.toUtf8() + "Z"; }, 5000))
                << xclipOut(QStringLiteral("UTF8_STRING")).toStdString();
            newest += u'Z';
            break;
        }
        screenshot(QStringLiteral("pasted-into-%1").arg(round));
    }
    EXPECT_EQ(other.presses(100), QList<QByteArray>());
}

} // namespace
