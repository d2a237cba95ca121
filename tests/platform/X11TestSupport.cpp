/*
 * Drives the main event loop and outside programs for the X11 tests. The two spin functions let Qt
 * events arrive while a test waits, whereas the process waits block on the child's output and
 * collect it in one growing buffer. The clipboard starters build on both: they return a program
 * only after its ready message was awaited, and failed waits are recorded as test failures without
 * stopping the caller.
 */
#include "X11TestSupport.h"

#include "WorkerThread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <signal.h>

void spinEventLoop(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

bool spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    // Tested before the deadline, so the condition runs at least once, even with a timeout of
    // zero. It may run many times and must bear repetition.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

TestProcess::TestProcess(const QString& program, const QStringList& arguments,
                         QProcess::ProcessChannelMode channels) {
    m_process.setProgram(program);
    m_process.setArguments(arguments);
    m_process.setProcessChannelMode(channels);
    m_process.start();
    EXPECT_TRUE(m_process.waitForStarted(5000)) << program.toStdString() << " did not start";
}

TestProcess::~TestProcess() {
    // A finished QProcess reports process ID 0, and kill(0, ...) would signal the test's own
    // process group.
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_process.processId()), SIGCONT);
    m_process.kill();
    m_process.waitForFinished(5000);
}

bool TestProcess::waitForLine(const QByteArray& line, std::chrono::milliseconds timeout) {
    // The newline makes sure the line is complete; "ready" does not match while only "ready"
    // without its end has come.
    return waitForOutput(line + '\n', timeout);
}

bool TestProcess::waitForOutput(const QByteArray& text, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    // Output is never consumed: text read by an earlier wait matches at once, so a second wait for
    // the same text does not wait for a second occurrence.
    while (!m_output.contains(text)) {
        // Each read gets only the time left, and a child that exits ends the wait early.
        if (deadline.hasExpired() || !m_process.waitForReadyRead(int(deadline.remainingTime())))
            return false;
        m_output += m_process.readAllStandardOutput();
    }
    return true;
}

QByteArray TestProcess::terminate() {
    ::kill(pid_t(m_process.processId()), SIGCONT);
    // A stopped process would leave SIGTERM pending, hence the SIGCONT first.
    m_process.terminate();
    m_process.waitForFinished(5000);
    m_output += m_process.readAllStandardOutput();
    return m_output;
}

std::unique_ptr<TestProcess> startClipboardOwner(const QStringList& arguments) {
    auto owner = std::make_unique<TestProcess>(QStringLiteral(CLIPBOARD_OWNER_PATH), arguments);
    EXPECT_TRUE(owner->waitForLine("ready")) << "clipboard_owner did not take the clipboard";
    return owner;
}

std::unique_ptr<TestProcess> startXclip(Pasteboard& pasteboard, const QString& file, const QString& target) {
    // With -quiet xclip stays in the foreground, so this process is itself the owner and ending it
    // gives up the selection.
    QStringList arguments{QStringLiteral("-selection"), QStringLiteral("clipboard"),
                          QStringLiteral("-quiet")};
    if (!target.isEmpty())
        arguments << QStringLiteral("-t") << target;
    arguments << QStringLiteral("-i") << file;
    // Taken before xclip starts, or its change could already be counted and the last wait below
    // would never end well.
    const qint64 before = pasteboard.changeCount();
    // Merged because xclip writes its message to stderr, while the waits read stdout.
    auto xclip = std::make_unique<TestProcess>(QStringLiteral("xclip"), arguments, QProcess::MergedChannels);
    // xclip says this once it owns the selection. A change of the count alone could be the late notice
    // of an earlier owner quitting.
    EXPECT_TRUE(xclip->waitForLine("Waiting for selection requests, Control-C to quit"))
        << "xclip did not copy";
    // It prints that before Xlib has sent its SetSelectionOwner: it owns the clipboard once it answers.
    EXPECT_TRUE(spinUntil([&] {
        auto session =
            std::shared_ptr<PasteboardReading>(pasteboard.beginReading(std::chrono::milliseconds(500)));
        return onWorkerThread([session] { return session->types().has_value(); });
    })) << "xclip does not answer";
    EXPECT_TRUE(spinUntil([&] { return pasteboard.changeCount() != before; })) << "xclip's copy was not seen";
    return xclip;
}

QString temporaryFile(const QString& name, const QByteArray& bytes) {
    // Shared by all calls: the same name gives the same path, with the earlier bytes replaced.
    static QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}
