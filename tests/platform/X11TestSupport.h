#pragma once

#include "platform/Pasteboard.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

// Runs the main event loop for a while.
void spinEventLoop(std::chrono::milliseconds duration);
// Runs the main event loop until the condition holds or the time is up; returns the condition.
bool spinUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

// A program started for a test and stopped (killed, and continued first if stopped) at the end.
class TestProcess {
  public:
    TestProcess(const QString& program, const QStringList& arguments,
                QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel);
    ~TestProcess();
    QProcess& process() { return m_process; }
    qint64 pid() const { return m_process.processId(); }
    bool waitForLine(const QByteArray& line, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Waits until what it printed holds `text` anywhere.
    bool waitForOutput(const QByteArray& text, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // What it printed on stdout so far, as far as the waits above have read.
    const QByteArray& output() const { return m_output; }
    // Asks it to stop (SIGTERM) and returns what it printed on stdout.
    QByteArray terminate();

  private:
    QProcess m_process;
    QByteArray m_output;
};

// The clipboard_owner program of tests/support, with the given arguments, once it owns the clipboard.
std::unique_ptr<TestProcess> startClipboardOwner(const QStringList& arguments);
// xclip owning CLIPBOARD with the file's bytes as the target (xclip's default target when empty),
// once the pasteboard has seen the change.
std::unique_ptr<TestProcess> startXclip(Pasteboard& pasteboard, const QString& file,
                                        const QString& target = {});

// Writes bytes to a file in a fresh temporary folder kept for the life of the process.
QString temporaryFile(const QString& name, const QByteArray& bytes);
