/*
 * Drives and observes real clients from outside: commands and window queries go through the
 * swaymsg program, and clients run as child processes. Whatever the session does in its own time
 * is awaited with waitUntil, which polls on the calling thread. KeySink builds on both: its
 * constructor only launches foot, waitReady has to return true before input is sent, and received
 * then rereads the file from the start.
 */
#include "WaylandTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QUuid>

namespace wltest {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    // The condition is looked at before the deadline, so one that already holds succeeds even with
    // a zero timeout, and one that turns true during the last sleep still counts.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
    return true;
}

bool swaymsg(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("swaymsg"), arguments);
    // A failed start or a timeout stops at waitForFinished; the exit code means something only
    // after a normal exit. No events are processed meanwhile, so callers wait for the effect
    // separately.
    return process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

bool focus(const QString& appId) {
    return swaymsg({QStringLiteral("[app_id=\"%1\"] focus").arg(appId)});
}

namespace {
bool treeHas(const QJsonObject& node, const QString& appId) {
    if (node.value(QStringLiteral("app_id")).toString() == appId)
        return true;
    // sway lists floating windows apart from tiled ones, so searching "nodes" alone would miss a
    // floating dialog.
    for (const char* children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue child : node.value(QLatin1String(children)).toArray()) {
            if (treeHas(child.toObject(), appId))
                return true;
        }
    }
    return false;
}
} // namespace

bool hasWindow(const QString& appId) {
    QProcess process;
    process.start(QStringLiteral("swaymsg"), {QStringLiteral("-t"), QStringLiteral("get_tree")});
    if (!process.waitForFinished(5000))
        return false;
    // Output that is not JSON parses to an empty object, which gives false.
    return treeHas(QJsonDocument::fromJson(process.readAllStandardOutput()).object(), appId);
}

Client::Client(const QString& program, const QStringList& arguments, const QStringList& environment) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only the first '=' separates: "A=b=c" sets A to "b=c".
    for (const QString& setting : environment)
        env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(program, arguments);
}

Client::~Client() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString Client::output() {
    // Each read drains the process, so bytes are accumulated and decoded whole; a UTF-8 character
    // split between two reads still comes out right.
    m_output += m_process.readAllStandardOutput();
    return QString::fromUtf8(m_output);
}

KeySink::KeySink(const QString& appId)
    : m_appId(appId),
      m_file(QDir::temp().filePath(
          QStringLiteral("vellumo-keys-%1").arg(QUuid::createUuid().toString(QUuid::Id128)))) {
    m_foot = std::make_unique<Client>(
        QStringLiteral("foot"),
        QStringList{QStringLiteral("--app-id=%1").arg(appId), QStringLiteral("sh"), QStringLiteral("-c"),
                    QStringLiteral("stty raw -echo && exec cat > '%1'").arg(m_file)});
}

KeySink::~KeySink() {
    m_foot.reset();
    QFile::remove(m_file);
}

bool KeySink::waitReady() {
    // The cheap file check comes first, so swaymsg is not started on each poll before the shell is
    // up.
    return waitUntil([this] { return QFile::exists(m_file) && hasWindow(m_appId); });
}

QByteArray KeySink::received() const {
    QFile file(m_file);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace wltest
