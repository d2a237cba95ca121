// The application on its Wayland backend, end to end, under the private headless sway of
// scripts/with-wayland-session: copies made in real native clients (wl-copy, a GTK dialog, a Qt
// editor, a Qt window that marks its copies secret) are captured with the application they came from,
// or refused; the shortcut, bound in sway to `vellumo --toggle`, opens the panel, and Return pastes into
// a GTK editor and into a terminal, read back as they received it.
//
// sway runs as an unprivileged user of its own, so a command it runs for a binding cannot reach this
// test's instance (its data folder is private): the binding writes a line into a pipe of the test,
// which runs `vellumo --toggle` as the user would have.

#include "E2eSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The app_id of the window sway has focused, or empty.
QString focusedAppId(const QJsonObject& node) {
    if (node.value("focused").toBool())
        return node.value("app_id").toString();
    for (const char* children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue& child : node.value(children).toArray()) {
            const QString found = focusedAppId(child.toObject());
            if (!found.isEmpty())
                return found;
        }
    }
    return {};
}

// Whether a window of this app_id is on screen.
bool shown(const QJsonObject& node, const QString& appId) {
    if (node.value("app_id").toString() == appId && node.value("visible").toBool())
        return true;
    for (const char* children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue& child : node.value(children).toArray()) {
            if (shown(child.toObject(), appId))
                return true;
        }
    }
    return false;
}

bool shown(const QString& appId) {
    return shown(
        QJsonDocument::fromJson(Desktop::run(QStringLiteral("swaymsg"), {"-r", "-t", "get_tree"})).object(),
        appId);
}

QString focusedAppId() {
    return focusedAppId(
        QJsonDocument::fromJson(Desktop::run(QStringLiteral("swaymsg"), {"-r", "-t", "get_tree"})).object());
}

class WaylandEndToEndTest : public ::testing::Test {
  protected:
    PrivateHome home;
    QTemporaryDir relayDir;
    QString relay;
    int relayFd = -1;
    std::vector<std::unique_ptr<QProcess>> programs;
    QProcess* vellumo = nullptr;
    QList<QByteArray> reports; // every line the application printed so far

    void SetUp() override {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            << "run under scripts/with-wayland-session";
        // sway's user writes into the pipe.
        ASSERT_EQ(chmod(QFile::encodeName(relayDir.path()).constData(), 0755), 0);
        relay = relayDir.filePath(QStringLiteral("toggle"));
        ASSERT_EQ(mkfifo(QFile::encodeName(relay).constData(), 0666), 0);
        ASSERT_EQ(chmod(QFile::encodeName(relay).constData(), 0666), 0);
        // Read and write: the pipe never reports an end while nobody else has it open.
        relayFd = open(QFile::encodeName(relay).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(relayFd, 0);
        Desktop::run(QStringLiteral("swaymsg"),
                     {QStringLiteral("bindsym Mod4+Shift+v exec echo toggle > %1").arg(relay)});
    }

    void TearDown() override {
        Desktop::run(QStringLiteral("swaymsg"), {QStringLiteral("unbindsym Mod4+Shift+v")});
        for (auto& program : programs) {
            program->terminate();
            if (!program->waitForFinished(3000)) {
                program->kill();
                program->waitForFinished(2000);
            }
        }
        if (relayFd >= 0)
            close(relayFd);
    }

    // What every program of the test runs with: the private home, and Wayland only (no X display to
    // fall back to), native for GTK and Qt.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = home.environment();
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        return env;
    }

    QProcess* start(const QString& program, const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment());
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(program, arguments);
        process->waitForStarted(5000);
        programs.push_back(std::move(process));
        return programs.back().get();
    }

    int execute(const QString& program, const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, arguments);
        if (!process.waitForFinished(10000))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QByteArray output(const QString& program, const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.start(program, arguments);
        process.waitForFinished(10000);
        return process.readAllStandardOutput();
    }

    void startVellumo() {
        vellumo = start(QStringLiteral(VELLUMO_E2E_PATH), {});
        ASSERT_TRUE(waitForReport("menu ", 15000)) << "Vellumo did not start";
    }

    // Waits for a line of the application that starts with `prefix`, after those already seen.
    bool waitForReport(const QByteArray& prefix, int timeoutMs = 5000) {
        LineReader reader(*vellumo);
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            const std::optional<QByteArray> line =
                reader.next(int(std::max<qint64>(1, deadline.remainingTime())));
            if (!line)
                return false;
            reports.append(*line);
            if (line->startsWith(prefix))
                return true;
        }
        return false;
    }

    // Opens a window and waits until sway has focused it.
    QProcess* openWindow(const QString& program, const QStringList& arguments, const QString& appId) {
        QProcess* process = start(program, arguments);
        const bool focused = QTest::qWaitFor([&] { return focusedAppId() == appId; }, 10000);
        EXPECT_TRUE(focused) << qPrintable(appId) << " did not get the focus (" << qPrintable(focusedAppId())
                             << " has it)";
        return process;
    }

    bool focus(const QString& appId) {
        Desktop::run(QStringLiteral("swaymsg"), {QStringLiteral("[app_id=\"%1\"] focus").arg(appId)});
        return QTest::qWaitFor([&] { return focusedAppId() == appId; }, 5000);
    }

    // Types chords into the focused window through the tests' own virtual keyboard.
    bool keys(const QStringList& chords) { return execute(QStringLiteral(WL_KEYS_PATH), chords) == 0; }

    // Presses Super+Shift+V, which sway hands to its binding; runs what the binding asked for.
    bool pressShortcut() {
        if (!keys({QStringLiteral("Super+Shift+v")}))
            return false;
        pollfd fd{relayFd, POLLIN, 0};
        if (poll(&fd, 1, 5000) != 1)
            return false;
        char buffer[64];
        while (read(relayFd, buffer, sizeof buffer) > 0) {
        }
        return execute(QStringLiteral(VELLUMO_E2E_PATH), {QStringLiteral("--toggle")}) == 0;
    }

    QJsonArray archivedClips() const {
        QFile file(home.dataHome() + QStringLiteral("/Vellumo/clips.json"));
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
    bool waitForNewest(const QString& content, int timeoutMs = 5000) {
        return QTest::qWaitFor([&] { return archivedContents().value(0) == content; }, timeoutMs);
    }
    QString newestSource() const {
        return archivedClips().at(0).toObject().value("sourceApplicationName").toString();
    }

    void screenshot(const QString& name) {
        QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
        execute(QStringLiteral("grim"), {QStringLiteral(SCREENSHOT_DIR "/%1.png").arg(name)});
    }
};

// Copies from the command line, a GTK dialog and a Qt editor, each with the application in front as its
// source; a copy marked secret and one made in an excluded application are refused.
TEST_F(WaylandEndToEndTest, NativeCopiesAreCapturedWithTheirSourceOrRefused) {
    home.writePreferences(R"({"hasCompletedOnboarding": true, "excludedBundleIdentifiers": ["featherpad"]})");
    ASSERT_NO_FATAL_FAILURE(startVellumo());
    openWindow(QStringLiteral("foot"), {}, QStringLiteral("foot"));

    // wl-copy has no window: the terminal it was typed in is in front.
    ASSERT_EQ(execute(QStringLiteral("wl-copy"), {QStringLiteral("from the command line")}), 0);
    ASSERT_TRUE(waitForNewest(QStringLiteral("from the command line")));
    EXPECT_EQ(newestSource(), QStringLiteral("Foot"));

    openWindow(QStringLiteral("zenity"), {QStringLiteral("--entry")}, QStringLiteral("zenity"));
    ASSERT_TRUE(keys({"g", "t", "k", "Ctrl+a", "Ctrl+c"}));
    ASSERT_TRUE(waitForNewest(QStringLiteral("gtk")));
    EXPECT_EQ(newestSource(), QStringLiteral("zenity"));

    openWindow(QStringLiteral(WL_LINE_EDIT_PATH),
               {QStringLiteral("org.example.Vault"), QStringLiteral("--mark-copies")},
               QStringLiteral("org.example.Vault"));
    ASSERT_TRUE(keys({"p", "w", "Ctrl+a", "Ctrl+c"}));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return output(QStringLiteral("wl-paste"), {"-l"}).contains("x-kde-passwordManagerHint"); },
        5000))
        << "the Qt window did not copy";

    openWindow(QStringLiteral("featherpad"), {}, QStringLiteral("featherpad"));
    ASSERT_TRUE(keys({"q", "t", "Ctrl+a", "Ctrl+c"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return output(QStringLiteral("wl-paste"), {"-n"}) == "qt"; }, 5000));

    // The refused copies leave the stack as it was; the next copy is captured again.
    focus(QStringLiteral("foot"));
    ASSERT_EQ(execute(QStringLiteral("wl-copy"), {QStringLiteral("after the refused ones")}), 0);
    ASSERT_TRUE(waitForNewest(QStringLiteral("after the refused ones")));
    EXPECT_EQ(archivedContents(), (QStringList{"after the refused ones", "gtk", "from the command line"}));
}

struct PasteTarget {
    const char* name;
    QString program;
    QStringList arguments;
    QString appId;
};

// The shortcut opens the panel over the window in use, Return pastes the chosen clip there, and the
// window has the keyboard again. foot is a terminal: it gets Shift+Insert and the primary selection.
TEST_F(WaylandEndToEndTest, TheShortcutOpensThePanelAndReturnPastesIntoGtkAndTheTerminal) {
    ASSERT_NO_FATAL_FAILURE(startVellumo());
    QTemporaryDir dir;
    const QString typed = dir.filePath(QStringLiteral("typed"));
    const QString saved = dir.filePath(QStringLiteral("saved.txt"));
    QFile(saved).open(QIODevice::WriteOnly);
    const QString clip = QStringLiteral("déjà vu — pasted");

    openWindow(QStringLiteral("foot"), {}, QStringLiteral("foot"));
    ASSERT_EQ(execute(QStringLiteral("wl-copy"), {clip}), 0);
    ASSERT_TRUE(waitForNewest(clip));
    ASSERT_EQ(execute(QStringLiteral("wl-copy"), {QStringLiteral("the newest")}), 0);
    ASSERT_TRUE(waitForNewest(QStringLiteral("the newest")));
    for (auto& program : programs) {
        if (program.get() != vellumo)
            program->terminate();
    }

    const PasteTarget targets[] = {
        {"foot",
         QStringLiteral("foot"),
         {QStringLiteral("sh"), QStringLiteral("-c"),
          QStringLiteral("stty -icanon -echo; tee '%1'").arg(typed)},
         QStringLiteral("foot")},
        {"Mousepad", QStringLiteral("mousepad"), {saved}, QStringLiteral("mousepad")},
    };
    for (const PasteTarget& target : targets) {
        SCOPED_TRACE(target.name);
        openWindow(target.program, target.arguments, target.appId);
        ASSERT_TRUE(pressShortcut());
        ASSERT_TRUE(waitForReport("panel shown"));
        screenshot(QStringLiteral("wayland-panel-over-%1").arg(QString::fromUtf8(target.name).toLower()));
        ASSERT_TRUE(keys({"Tab", "Return"}));
        ASSERT_TRUE(waitForReport("paste posted"));
        EXPECT_EQ(reports.last(), "paste posted 1");
        EXPECT_EQ(focusedAppId(), target.appId);
        EXPECT_EQ(output(QStringLiteral("wl-paste"), {"-n"}), clip.toUtf8());
        if (target.appId == QLatin1String("foot")) {
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    QFile file(typed);
                    return file.open(QIODevice::ReadOnly) && file.readAll() == clip.toUtf8();
                },
                5000))
                << "foot read something else";
        } else {
            // GTK pastes once it has read the clipboard: saved until the file holds it.
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    keys({"Ctrl+s"});
                    QFile file(saved);
                    return file.open(QIODevice::ReadOnly) && file.readAll().trimmed() == clip.toUtf8();
                },
                5000))
                << "Mousepad holds something else";
        }
    }
}

// The program that made the copy quits: the clipboard is empty for a moment, then holds the copy
// again, put back by Vellumo.
TEST_F(WaylandEndToEndTest, TheCopyOutlivesItsProgram) {
    ASSERT_NO_FATAL_FAILURE(startVellumo());
    openWindow(QStringLiteral("foot"), {}, QStringLiteral("foot"));
    QProcess* copier =
        start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), QStringLiteral("keep me")});
    ASSERT_TRUE(waitForNewest(QStringLiteral("keep me")));
    copier->terminate();
    ASSERT_TRUE(copier->waitForFinished(3000));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return output(QStringLiteral("wl-paste"), {"-n"}) == "keep me"; }, 5000));
    EXPECT_EQ(archivedContents(), QStringList{"keep me"});
}

} // namespace

// The window the paste was for closes while the panel is open: the clip stays on the clipboard, the
// bubble says how to paste it, and the keyboard stays with the window now in front (the compositor
// gives the bubble's window the keyboard; it hands it back).
TEST_F(WaylandEndToEndTest, APasteWithoutItsWindowLeavesTheClipAndTheKeyboardWhereTheyWere) {
    ASSERT_NO_FATAL_FAILURE(startVellumo());
    openWindow(QStringLiteral("foot"), {}, QStringLiteral("foot"));
    ASSERT_EQ(execute(QStringLiteral("wl-copy"), {QStringLiteral("paste me by hand")}), 0);
    ASSERT_TRUE(waitForNewest(QStringLiteral("paste me by hand")));
    QProcess* target =
        openWindow(QStringLiteral("foot"), {QStringLiteral("--app-id=gone")}, QStringLiteral("gone"));
    ASSERT_TRUE(pressShortcut());
    ASSERT_TRUE(waitForReport("panel shown"));
    target->kill();
    ASSERT_TRUE(target->waitForFinished(3000));

    ASSERT_TRUE(keys({"Return"}));
    ASSERT_TRUE(waitForReport("paste fell back"));
    EXPECT_EQ(reports.last(), "paste fell back, toast visible: Copied — press Ctrl+V to paste");
    // While the bubble shows, not only once it has gone.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return focusedAppId() == QLatin1String("foot") && shown(QStringLiteral(VELLUMO_APP_ID)); },
        5000))
        << qPrintable(focusedAppId()) << " has the keyboard";
    screenshot(QStringLiteral("wayland-paste-fell-back"));
    EXPECT_EQ(output(QStringLiteral("wl-paste"), {"-n"}), "paste me by hand");
}
