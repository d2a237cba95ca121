// The X11 pasteboard on a server without XFixes, where nobody hears of another program's copy and
// capture has to look on a timer: each look must count a new owner of CLIPBOARD exactly once.
//
// The server is a second Xvfb of the test's own, started with XFixes disabled; the test's Qt stays on
// the session's display, so only the looks (and reads) go to the second server, as they go through
// connections of the pasteboard's own. Xvfb 21.1 without XFixes aborts as soon as a client that has
// owned a selection disconnects (and with some others: GTK programs, xdotool): owners are stopped
// rather than left to quit when they lose the clipboard, and the server is killed before anything
// lets go of it.

#include "WorkerThread.h"
#include "X11TestSupport.h"

#include "platform/x11/X11Pasteboard.h"

#include <QGuiApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <signal.h>

using namespace std::chrono_literals;

namespace {

class ServerWithoutXFixes {
  public:
    ServerWithoutXFixes() {
        m_server.setStandardErrorFile(QProcess::nullDevice());
        // -displayfd: the server picks a free display and writes its number once it accepts clients.
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-extension"),
                        QStringLiteral("XFIXES"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                        QStringLiteral("-noreset"), QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("640x480x24")});
        QByteArray number;
        while (!number.endsWith('\n') && m_server.waitForReadyRead(10000))
            number += m_server.readAllStandardOutput();
        if (!number.trimmed().isEmpty())
            m_display = ':' + number.trimmed();
    }
    ~ServerWithoutXFixes() {
        m_server.kill(); // SIGKILL: no clean-up that could abort (and leave a core file)
        m_server.waitForFinished(5000);
    }
    // Empty when the server did not start.
    const QByteArray& display() const { return m_display; }

  private:
    QProcess m_server;
    QByteArray m_display;
};

// clipboard_owner on that server, once it owns CLIPBOARD.
std::unique_ptr<TestProcess> startOwnerOn(const QByteArray& display, const QString& text) {
    auto owner = std::make_unique<TestProcess>(
        QStringLiteral("env"),
        QStringList{QStringLiteral("DISPLAY=") + QString::fromLatin1(display),
                    QStringLiteral(CLIPBOARD_OWNER_PATH), QStringLiteral("UTF8_STRING:=") + text});
    EXPECT_TRUE(owner->waitForLine("ready")) << "clipboard_owner did not take the clipboard";
    return owner;
}

TEST(X11PasteboardWithoutXFixes, ALookCountsEachNewOwnerOnce) {
    {
        X11Pasteboard session(QGuiApplication::clipboard(), qgetenv("DISPLAY"));
        EXPECT_TRUE(session.reportsEveryChange()) << "the session's Xvfb has XFixes: no timer needed";
    }

    // The server is declared last so that it is killed first: clients that let go of it afterwards
    // find nothing left to bring down.
    std::unique_ptr<TestProcess> first, second;
    std::unique_ptr<X11Pasteboard> x11;
    ServerWithoutXFixes server;
    ASSERT_FALSE(server.display().isEmpty()) << "Xvfb without XFixes did not start";
    x11 = std::make_unique<X11Pasteboard>(QGuiApplication::clipboard(), server.display());
    Pasteboard& pasteboard = *x11;
    ASSERT_FALSE(pasteboard.reportsEveryChange()) << "nothing reports changes there: capture must look";

    const qint64 start = pasteboard.changeCount();
    EXPECT_EQ(pasteboard.changeCount(), start) << "what was there at the start is no change";

    first = startOwnerOn(server.display(), QStringLiteral("first"));
    EXPECT_EQ(pasteboard.changeCount(), start + 1);
    EXPECT_EQ(pasteboard.changeCount(), start + 1) << "a second look at the same owner";
    auto session = std::shared_ptr<PasteboardReading>(pasteboard.beginReading(2s));
    EXPECT_EQ(onWorkerThread([session] { return session->string(100); }).text, QStringLiteral("first"));

    // A program that keeps running when another takes the clipboard (the stop keeps it from quitting).
    ::kill(pid_t(first->pid()), SIGSTOP);
    second = startOwnerOn(server.display(), QStringLiteral("second"));
    EXPECT_EQ(pasteboard.changeCount(), start + 2);
    EXPECT_EQ(pasteboard.changeCount(), start + 2);
}

} // namespace
