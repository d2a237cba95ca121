#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

// Helpers for tests that drive real programs on the X server of scripts/with-x11-session.

// A private home for one program under test: XDG config, data and cache folders of its own. A returning
// user's home holds preferences that say the welcome window was finished, so that it does not take the
// screen in tests about something else.
class PrivateHome {
  public:
    enum class User { returning, new_ };
    explicit PrivateHome(User user = User::returning);
    QString configHome() const { return m_dir.filePath(QStringLiteral("config")); }
    QString dataHome() const { return m_dir.filePath(QStringLiteral("data")); }
    QString cacheHome() const { return m_dir.filePath(QStringLiteral("cache")); }
    QProcessEnvironment environment() const;
    void writePreferences(const QByteArray& json) const;

  private:
    QTemporaryDir m_dir;
};

// Starts programs that copy to the clipboard (xclip, the test suite's clipboard owner) and windows to
// put in front, and stops them all when destroyed.
class Desktop {
  public:
    ~Desktop();

    // xclip owning CLIPBOARD with `data` as `target` (UTF8_STRING/text when no target is given). Returns
    // its process, for a test that makes it quit.
    QProcess* copyWithXclip(const QByteArray& data, const QString& target = {});
    // The clipboard owner offering several targets at once ("TARGET:=TEXT" or "TARGET=FILE").
    QProcess* copyWithOwner(const QStringList& offers);

    // Starts a program that stays until the end of the test (a tray host, say).
    void startProgram(const QString& program, const QStringList& arguments) { start(program, arguments); }

    // Opens a window of `program` and makes it the active window; returns false if that failed.
    bool openActiveWindow(const QString& program, const QStringList& arguments, const QString& windowClass);
    static bool activate(const QString& windowClass);
    // Copies in a real application as the user would: brings its window (of this class) to the front,
    // replaces what is selected with `typed` when given, then presses `keys` ("ctrl+a", "ctrl+c").
    // True once the clipboard offers `target` (and holds `typed`, when given) within the time.
    static bool copyIn(const QString& windowClass, const QString& typed, const QStringList& keys,
                       const QString& target, int timeoutMs = 10000);
    // Ends the programs that own windows of this class (by their _NET_WM_PID): for programs started
    // through another (dbus-run-session) that would outlive it.
    static void endProgramsOf(const QString& windowClass);
    // The visible top-level window with exactly this title (its X id), once it is there; nothing after
    // the time.
    static std::optional<QString> waitForWindow(const QString& title, int timeoutMs = 10000);
    // Clicks at (x, y) inside the window (its X id), as the user would, and gives the click a moment.
    static void clickInWindow(const QString& window, int x, int y);
    // The size of the window (its X id) as the server has it; empty when it cannot be read.
    static QSize windowSize(const QString& window);

    // Runs a command to completion; its standard output.
    static QByteArray run(const QString& program, const QStringList& arguments, int timeoutMs = 10000);

  private:
    QProcess* start(const QString& program, const QStringList& arguments,
                    QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel);
    std::vector<std::unique_ptr<QProcess>> m_processes;
    // Each program leads a process group of its own, ended whole with the test: what it started
    // (dbus-run-session's bus, the services that bus activated) goes with it.
    std::vector<qint64> m_groups;
};

// A running program that reports on stdout one line per event.
class LineReader {
  public:
    explicit LineReader(QProcess& process) : m_process(process) {}
    // The next line, or nothing within the time.
    std::optional<QByteArray> next(int timeoutMs);

  private:
    QProcess& m_process;
};

// A clip line of capture_probe: its monotonic time and the clip as JSON.
struct ReportedClip {
    qint64 nanoseconds = 0;
    QJsonObject clip;
};
std::optional<ReportedClip> parseClipLine(const QByteArray& line);
