/*
 * Drives real X11 programs from a test by running them as child processes and reading what they
 * print. Long-lived programs go through Desktop::start, which records each process beside its
 * process group so that the destructor can end both. Short commands go through Desktop::run,
 * except in activate, which needs the exit code. The copy helpers wait for the new owner's first
 * line before returning, which keeps successive copies in order. LineReader turns a process's
 * output into lines with a time limit, and parseClipLine turns such a line into a clip.
 */
#include "E2eSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>

#include <signal.h>
#include <unistd.h>

PrivateHome::PrivateHome(User user) {
    QDir().mkpath(configHome());
    QDir().mkpath(dataHome());
    if (user == User::returning)
        writePreferences(R"({"hasCompletedOnboarding": true})");
}

// Starts from the test's own environment, so DISPLAY and PATH still reach the program. HOME is
// left alone; only the XDG folders are redirected, and xcb makes Qt use X11 whatever the session
// suggests.
QProcessEnvironment PrivateHome::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), cacheHome());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

// Replaces the whole file: the onboarding entry written by the constructor is lost unless the new
// JSON repeats it.
void PrivateHome::writePreferences(const QByteArray& json) const {
    QDir().mkpath(configHome() + QStringLiteral("/Vellumo"));
    QFile file(configHome() + QStringLiteral("/Vellumo/preferences.json"));
    if (file.open(QIODevice::WriteOnly))
        file.write(json);
}

// Ends each program in three steps: SIGTERM to its group, up to two seconds for the leader to go,
// then SIGKILL for whatever is left of the group. m_groups and m_processes run in parallel, so
// index i must mean the same program in both.
Desktop::~Desktop() {
    for (std::size_t i = 0; i < m_processes.size(); ++i) {
        QProcess& process = *m_processes[i];
        // The whole group, also once its leader has gone: a program's children outlive it (Thunar's
        // dbus-run-session, ended before it could stop its bus, left the bus and the services it had
        // started holding the test's standard error, and ctest waited on it until its time-out).
        if (m_groups[i] > 0)
            ::kill(-pid_t(m_groups[i]), SIGTERM);
        if (process.state() != QProcess::NotRunning && !process.waitForFinished(2000)) {
            process.kill();
            process.waitForFinished(2000);
        }
        if (m_groups[i] > 0)
            ::kill(-pid_t(m_groups[i]), SIGKILL);
    }
}

QProcess* Desktop::start(const QString& program, const QStringList& arguments,
                         QProcess::ProcessChannelMode channels) {
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(channels);
    // Runs in the child between fork and exec, where only async-signal-safe calls are allowed. The
    // group gets the child's own pid as its number, which is why the destructor can signal it as
    // -pid.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });
    process->start(program, arguments);
    process->waitForStarted(5000);
    // This is 0 when the program did not start. The destructor skips such entries, since kill with
    // 0 would signal the test's own group.
    m_groups.push_back(process->processId());
    m_processes.push_back(std::move(process));
    // The pointer stays valid while the vector grows, because the QProcess itself lives on the
    // heap. It ends with the Desktop.
    return m_processes.back().get();
}

QProcess* Desktop::copyWithXclip(const QByteArray& data, const QString& target) {
    QStringList arguments{QStringLiteral("-selection"), QStringLiteral("clipboard"),
                          QStringLiteral("-quiet")};
    if (!target.isEmpty())
        arguments << QStringLiteral("-t") << target;
    arguments << QStringLiteral("-i");
    QProcess* xclip = start(QStringLiteral("xclip"), arguments, QProcess::SeparateChannels);
    xclip->write(data);
    // xclip reads its input to the end before it takes the clipboard, so without this it would
    // never own the data.
    xclip->closeWriteChannel();
    xclip->waitForBytesWritten(5000);
    // With -quiet, xclip says so on stderr once it owns the clipboard. Waiting for that keeps copies
    // in the order the test makes them, even when two copies are made back to back.
    xclip->setReadChannel(QProcess::StandardError);
    LineReader(*xclip).next(5000);
    return xclip;
}

QProcess* Desktop::copyWithOwner(const QStringList& offers) {
    QProcess* owner = start(QStringLiteral(CLIPBOARD_OWNER_PATH), offers);
    // Only the first line is consumed here; later output, such as logged requests, stays for the
    // caller to read.
    owner->setReadChannel(QProcess::StandardOutput);
    LineReader(*owner).next(5000); // "ready": it owns the clipboard
    return owner;
}

bool Desktop::openActiveWindow(const QString& program, const QStringList& arguments,
                               const QString& windowClass) {
    start(program, arguments);
    return activate(windowClass);
}

// The first --sync waits for a matching visible window to appear, so this can be called right
// after starting a program. The second waits until the window is active. The whole command must
// succeed within ten seconds.
bool Desktop::activate(const QString& windowClass) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                   QStringLiteral("--class"), windowClass, QStringLiteral("windowactivate"),
                   QStringLiteral("--sync")});
    return xdotool.waitForFinished(10000) && xdotool.exitCode() == 0;
}

bool Desktop::copyIn(const QString& windowClass, const QString& typed, const QStringList& keys,
                     const QString& target, int timeoutMs) {
    if (!activate(windowClass))
        return false;
    const auto press = [](const QString& key) {
        run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), key});
    };
    if (!typed.isEmpty()) {
        // Selects the existing content, so that the typed text replaces it instead of being added
        // to it.
        press(QStringLiteral("ctrl+a"));
        run(QStringLiteral("xdotool"),
            {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), typed});
    }
    for (const QString& key : keys)
        press(key);
    const QStringList read{QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o"),
                           QStringLiteral("-t")};
    QDeadlineTimer deadline(timeoutMs);
    // The application takes the clipboard some time after the key press, hence the polling. The
    // check runs at least once, even with a timeout of zero.
    do {
        const QList<QByteArray> targets =
            run(QStringLiteral("xclip"), read + QStringList{QStringLiteral("TARGETS")}).split('\n');
        // Compares whole lines of the list: "text/plain" is not satisfied by
        // "text/plain;charset=utf-8". The content is read only once the target is offered, and
        // only when there is typed text to compare.
        if (targets.contains(target.toLatin1()) &&
            (typed.isEmpty() || run(QStringLiteral("xclip"), read + QStringList{target}) == typed.toUtf8()))
            return true;
        QThread::msleep(100);
    } while (!deadline.hasExpired());
    return false;
}

void Desktop::endProgramsOf(const QString& windowClass) {
    const QByteArray windows =
        run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--class"), windowClass});
    for (const QByteArray& window : windows.split('\n')) {
        // The output ends in a newline, so splitting "123\n" gives "123" and an empty entry.
        if (window.trimmed().isEmpty())
            continue;
        const qint64 pid = run(QStringLiteral("xdotool"),
                               {QStringLiteral("getwindowpid"), QString::fromLatin1(window.trimmed())})
                               .trimmed()
                               .toLongLong();
        // A window without a known pid yields empty output, which converts to 0 and is skipped.
        if (pid > 0)
            run(QStringLiteral("kill"), {QString::number(pid)});
    }
}

std::optional<QString> Desktop::waitForWindow(const QString& title, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    do {
        // xdotool treats the name as a pattern. Escaping and anchoring make it exact: "Notes" does
        // not match "My Notes", and "Notes (1)" is taken literally. With several matches the first
        // id is used.
        const QByteArray id =
            run(QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                 QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')})
                .split('\n')
                .value(0)
                .trimmed();
        if (!id.isEmpty())
            return QString::fromLatin1(id);
        QThread::msleep(100);
    } while (!deadline.hasExpired());
    return std::nullopt;
}

void Desktop::clickInWindow(const QString& window, int x, int y) {
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(x),
         QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
    QThread::msleep(300);
}

QSize Desktop::windowSize(const QString& window) {
    // A default QSize is -1 by -1, which counts as empty, so it stays so when xdotool prints no
    // geometry.
    QSize size;
    const QByteArray shell = run(QStringLiteral("xdotool"),
                                 {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    for (const QByteArray& line : shell.split('\n')) {
        if (line.startsWith("WIDTH="))
            size.setWidth(line.mid(6).toInt());
        else if (line.startsWith("HEIGHT="))
            size.setHeight(line.mid(7).toInt());
    }
    return size;
}

// Does not report failure: a program that cannot start gives empty output, and one that overruns
// the time gives what it has printed so far and is killed when process is destroyed.
QByteArray Desktop::run(const QString& program, const QStringList& arguments, int timeoutMs) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(timeoutMs);
    return process.readAllStandardOutput();
}

std::optional<QByteArray> LineReader::next(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    // Buffered lines are tested first, so those written before the program ended are still
    // delivered. A last piece without a newline is not.
    while (!m_process.canReadLine()) {
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return std::nullopt;
        // The deadline can pass between the check above and this call; at least 1 ms keeps the
        // argument positive, as a negative one would wait without limit.
        m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    return m_process.readLine().trimmed();
}

std::optional<ReportedClip> parseClipLine(const QByteArray& line) {
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() < 3 || parts[0] != "clip")
        return std::nullopt;
    ReportedClip reported;
    reported.nanoseconds = parts[1].toLongLong();
    // The JSON may itself contain spaces, so it is cut from the line rather than taken from parts.
    // For "clip 123 {...}" the offset is 4 + 3 + 2 = 9, where the brace stands. Invalid JSON gives
    // an empty object.
    reported.clip = QJsonDocument::fromJson(line.mid(parts[0].size() + parts[1].size() + 2)).object();
    return reported;
}
