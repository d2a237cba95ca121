// The X11 workspace against openbox and real windows: xmessage (a plain Xt program: WM_CLASS only)
// and a window of this process (with _GTK_APPLICATION_ID set as GTK applications set it).

#include "X11TestSupport.h"

#include "platform/DesktopEntryIndex.h"
#include "platform/x11/X11Workspace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWindow>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class X11WorkspaceTest : public ::testing::Test {
  protected:
    QTemporaryDir dataHome; // a private $XDG_DATA_HOME with the test's desktop entries

    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(dataHome.filePath(QStringLiteral("applications"))));
        qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
    }
    void TearDown() override { qunsetenv("XDG_DATA_HOME"); }

    void writeEntry(const QString& id, const QByteArray& body) {
        QFile file(dataHome.filePath(QStringLiteral("applications/%1.desktop").arg(id)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nExec=true\n" + body);
    }
    // Made after the entries are written: the folders are scanned once, at creation.
    std::unique_ptr<X11Workspace> workspace() {
        auto created = X11Workspace::create(qgetenv("DISPLAY"), std::make_shared<DesktopEntryIndex>());
        EXPECT_TRUE(created);
        return created;
    }
    static QByteArray xdotool(const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral("xdotool"), arguments);
        process.waitForFinished(5000);
        return process.readAllStandardOutput().trimmed();
    }
    // Makes the window the active one as a user's click in a task bar would: a pager's request,
    // which openbox grants whatever the window's user time says. A window's own request
    // (QWindow::requestActivate) and openbox's focus of new windows are subject to its focus-stealing
    // prevention, which now and then keeps a new window in the background (after input went to
    // another window, as earlier tests' typing can). A request that reaches openbox before it manages
    // the window is dropped: it is made again until the window is active.
    static bool activate(const QByteArray& window) {
        return spinUntil([&] {
            if (xdotool({QStringLiteral("getactivewindow")}) == window)
                return true;
            xdotool({QStringLiteral("windowactivate"), QString::fromLatin1(window)});
            return false;
        });
    }
    // A window of this process, shown and active.
    static void showActive(QWindow& window) {
        window.resize(200, 100);
        window.show();
        ASSERT_TRUE(activate(QByteArray::number(window.winId())));
    }
    // xmessage, once it is the active window.
    static std::unique_ptr<TestProcess> startXmessage() {
        auto xmessage =
            std::make_unique<TestProcess>(QStringLiteral("xmessage"), QStringList{QStringLiteral("hello")});
        QByteArray window;
        EXPECT_TRUE(spinUntil([&] {
            window = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                              QStringLiteral("--class"), QStringLiteral("Xmessage")})
                         .split('\n')
                         .value(0);
            return !window.isEmpty();
        }));
        EXPECT_TRUE(activate(window));
        return xmessage;
    }
    // The frontmost application once its identifier is the one expected.
    static std::shared_ptr<RunningApplication> frontmostOnce(Workspace& workspace, const QString& id) {
        std::shared_ptr<RunningApplication> app;
        spinUntil([&] {
            app = workspace.frontmostApplication();
            return app && app->bundleIdentifier() == id;
        });
        EXPECT_TRUE(app && app->bundleIdentifier() == id)
            << "frontmost: "
            << (app ? app->bundleIdentifier().value_or(QStringLiteral("?")) : QStringLiteral("none"))
                   .toStdString();
        return app;
    }
    static void setProperty(WId window, const char* name, const QString& value) {
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"),
                    {QStringLiteral("-id"), QString::number(window), QStringLiteral("-f"),
                     QString::fromLatin1(name), QStringLiteral("8u"), QStringLiteral("-set"),
                     QString::fromLatin1(name), value});
        ASSERT_TRUE(xprop.waitForFinished(5000));
        ASSERT_EQ(xprop.exitCode(), 0);
    }
};

TEST_F(X11WorkspaceTest, APlainProgramIsKnownByItsWindowClassUntilItQuits) {
    auto workspace = this->workspace();
    auto xmessage = startXmessage();
    const auto app = frontmostOnce(*workspace, QStringLiteral("Xmessage"));
    ASSERT_TRUE(app);
    EXPECT_EQ(app->localizedName(), QStringLiteral("Xmessage"));
    EXPECT_TRUE(app->isActive());
    EXPECT_FALSE(app->isTerminated());

    // The process is gone once reset() returns, but its window goes only when the X server has seen
    // the connection close, which it handles in its own time: wait for that, not for a moment.
    xmessage.reset();
    ASSERT_TRUE(spinUntil([&] { return app->isTerminated(); })) << "the window outlived its program";
    EXPECT_FALSE(app->isActive());
    EXPECT_FALSE(app->activate());
    EXPECT_TRUE(spinUntil([&] { return workspace->frontmostApplication() == nullptr; }))
        << "no active window is no frontmost application";
}

TEST_F(X11WorkspaceTest, TheDesktopEntryWithTheWindowClassNamesTheProgram) {
    writeEntry(QStringLiteral("vellumo-test-messages"),
               "Name=Message Box\nName[de]=Meldungsfenster\nStartupWMClass=Xmessage\n");
    auto workspace = this->workspace();
    auto xmessage = startXmessage();
    const auto app = frontmostOnce(*workspace, QStringLiteral("vellumo-test-messages"));
    ASSERT_TRUE(app);
    EXPECT_EQ(app->localizedName(), QStringLiteral("Message Box"));

    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(workspace->frontmostApplication()->localizedName(), QStringLiteral("Meldungsfenster"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

TEST_F(X11WorkspaceTest, TheApplicationIdOfTheWindowComesFirst) {
    writeEntry(QStringLiteral("org.example.Probe"), "Name=Probe\nStartupWMClass=SomethingElse\n");
    auto workspace = this->workspace();
    QWindow window;
    setProperty(window.winId(), "_GTK_APPLICATION_ID", QStringLiteral("org.example.Probe"));
    showActive(window);
    const auto app = frontmostOnce(*workspace, QStringLiteral("org.example.Probe"));
    ASSERT_TRUE(app);
    EXPECT_EQ(app->localizedName(), QStringLiteral("Probe"));
    EXPECT_EQ(app->processIdentifier(), QCoreApplication::applicationPid()) << "from _NET_WM_PID";

    // An ID without a desktop entry is still the identifier; the name falls back to the class.
    setProperty(window.winId(), "_GTK_APPLICATION_ID", QStringLiteral("org.example.Unlisted"));
    const auto unlisted = workspace->frontmostApplication();
    ASSERT_TRUE(unlisted);
    EXPECT_EQ(unlisted->bundleIdentifier(), QStringLiteral("org.example.Unlisted"));
    EXPECT_TRUE(unlisted->localizedName().has_value());
    EXPECT_NE(unlisted->localizedName(), QStringLiteral("Probe"));
}

TEST_F(X11WorkspaceTest, ActivationBringsTheApplicationBack) {
    auto workspace = this->workspace();
    QWindow window;
    setProperty(window.winId(), "_KDE_NET_WM_DESKTOP_FILE", QStringLiteral("org.example.Target"));
    showActive(window);
    const auto target = frontmostOnce(*workspace, QStringLiteral("org.example.Target"));
    ASSERT_TRUE(target);

    auto xmessage = startXmessage();
    const auto other = frontmostOnce(*workspace, QStringLiteral("Xmessage"));
    ASSERT_TRUE(other);
    EXPECT_FALSE(target->isActive());

    EXPECT_TRUE(target->activate());
    EXPECT_TRUE(spinUntil([&] { return target->isActive(); }, 2s));
    EXPECT_FALSE(other->isActive());
    EXPECT_EQ(workspace->frontmostApplication()->bundleIdentifier(), QStringLiteral("org.example.Target"));
}

} // namespace
