// Capture on Wayland beside capture on X11, in the same run: two capture probes (tests/e2e/
// capture_probe), one on the Wayland backend under the private sway bench/run starts, one on the X11
// backend of its X session (started without WAYLAND_DISPLAY).
//
// - latency: from the moment a source owns the clipboard to the clip in the probe's store, over 20
//   copies on each, alternating (median, max). On Wayland the source is a data-control source of this
//   process (WaylandPasteboard::writeText, timed just before the write; its own dispatch thread answers
//   the probe's read, so this thread may wait); on X11 the tests' clipboard owner, timed by its own
//   clock just before it took the clipboard (its "owned" line), as on Wayland.
// - idle: the voluntary context switches of every thread of each probe over 60 idle seconds
//   (VELLUMO_IDLE_SECONDS to change), per minute: the times it woke up. Target 0 on Wayland, where the
//   compositor reports every change and capture keeps no timer; X11 polls.
// Prints `ratio wayland_capture_latency VALUE`: the Wayland median over the X11 median; and
// `ratio wayland_idle_wakeups VALUE`: the Wayland probe's wake-ups per minute.

#include "BenchSupport.h"

#include "platform/wayland/WaylandPasteboard.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <optional>

using namespace bench;

namespace {

struct Probe {
    QProcess process;
    QTemporaryDir home;

    // `wayland`: the probe sees this session's compositor; otherwise only the X server.
    bool start(bool wayland) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        // Ours is offscreen. On Wayland the probe chooses its own; on X11 it is told, since the
        // session type says Wayland and Qt would first look for a compositor it is not given.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (!wayland) {
            env.remove(QStringLiteral("WAYLAND_DISPLAY"));
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        }
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(CAPTURE_PROBE_PATH), {});
        return bench::readLine(process, 10000) == "ready";
    }
    // The next clip whose content is `content`: its store time. Other clips are skipped.
    std::optional<qint64> waitFor(const QString& content, int timeoutMs) {
        return waitForClip(process, content, timeoutMs);
    }
};

// The X11 side: the tests' clipboard owner takes the clipboard with `text`, offered as GTK offers
// text. The owner's own clock reading just before it took it, or nullopt when it did not report one.
std::optional<qint64> ownX11Clipboard(QProcess& owner, const QString& text) {
    owner.start(QStringLiteral(CLIPBOARD_OWNER_PATH),
                {QStringLiteral("--log-requests"), QStringLiteral("UTF8_STRING:=") + text,
                 QStringLiteral("COMPOUND_TEXT:=") + text, QStringLiteral("TEXT:=") + text,
                 QStringLiteral("STRING:=") + text, QStringLiteral("text/plain;charset=utf-8:=") + text,
                 QStringLiteral("text/plain:=") + text});
    // "owned NS", then "ready" once it owns the clipboard
    std::optional<qint64> ownedAt;
    for (int i = 0; i < 2; ++i) {
        while (!owner.canReadLine() && owner.waitForReadyRead(5000)) {
        }
        const QByteArray line = owner.readLine().trimmed();
        if (line.startsWith("owned "))
            ownedAt = line.mid(6).toLongLong();
    }
    return ownedAt;
}

double maxOf(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

} // namespace

int main(int argc, char** argv) {
    // No windows here: the pasteboard keeps a connection of its own.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "wayland_capture_latency: needs both a Wayland compositor and an X display "
                             "(bench/run starts them)\n");
        return 1;
    }
    const std::unique_ptr<WaylandPasteboard> pasteboard = WaylandPasteboard::create();
    if (!pasteboard) {
        std::fprintf(stderr, "wayland_capture_latency: the compositor offers no data-control\n");
        return 1;
    }

    Probe waylandProbe, x11Probe;
    if (!waylandProbe.start(true) || !x11Probe.start(false)) {
        std::fprintf(stderr, "wayland_capture_latency: a probe did not start\n");
        return 1;
    }

    std::vector<std::unique_ptr<QProcess>> owners; // each exits once the next copy takes the clipboard
    std::vector<double> wayland, x11;
    int waylandMissed = 0, x11Missed = 0;
    for (int i = 0; i < 20; ++i) {
        const QString waylandText = QStringLiteral("wayland latency copy %1").arg(i);
        const qint64 writtenAt = monotonicNanoseconds();
        pasteboard->writeText(waylandText);
        if (const std::optional<qint64> storedAt = waylandProbe.waitFor(waylandText, 3000))
            wayland.push_back(double(*storedAt - writtenAt) / 1e6);
        else
            ++waylandMissed;
        QThread::msleep(100);

        const QString x11Text = QStringLiteral("x11 latency copy %1").arg(i);
        QProcess& owner = *owners.emplace_back(std::make_unique<QProcess>());
        const std::optional<qint64> ownedAt = ownX11Clipboard(owner, x11Text);
        const std::optional<qint64> storedAt = x11Probe.waitFor(x11Text, 3000);
        if (ownedAt && storedAt)
            x11.push_back(double(*storedAt - *ownedAt) / 1e6);
        else
            ++x11Missed;
        QThread::msleep(100);
    }
    std::printf("rounds (ms, Wayland/X11):");
    for (std::size_t i = 0; i < wayland.size() && i < x11.size(); ++i)
        std::printf(" %.1f/%.1f", wayland[i], x11[i]);
    std::printf("\n");
    const double waylandMedian = median(wayland);
    const double x11Median = median(x11);
    std::printf("latency from the source owning the clipboard to the clip in the store:\n"
                "  Wayland (data-control) over %zu copies (%d missed): median %.1f ms, max %.1f ms\n"
                "  X11 over %zu copies (%d missed): median %.1f ms, max %.1f ms\n",
                wayland.size(), waylandMissed, waylandMedian, maxOf(wayland), x11.size(), x11Missed,
                x11Median, maxOf(x11));

    const int idleSeconds = qEnvironmentVariableIsSet("VELLUMO_IDLE_SECONDS")
                                ? qEnvironmentVariableIntValue("VELLUMO_IDLE_SECONDS")
                                : 60;
    // Let the last copies' reads and saves settle first.
    QThread::sleep(1);
    const QHash<QString, int64_t> waylandBefore = wakeUps(waylandProbe.process.processId());
    const QHash<QString, int64_t> x11Before = wakeUps(x11Probe.process.processId());
    const qint64 wallBefore = monotonicNanoseconds();
    QThread::sleep(unsigned(std::max(1, idleSeconds)));
    const double minutes = double(monotonicNanoseconds() - wallBefore) / 60e9;
    const double waylandWakeups =
        double(wakeUpsBetween(waylandBefore, wakeUps(waylandProbe.process.processId()))) / minutes;
    const double x11Wakeups =
        double(wakeUpsBetween(x11Before, wakeUps(x11Probe.process.processId()))) / minutes;
    std::printf("idle for %.0f s, wake-ups (voluntary context switches of all threads) per minute: "
                "Wayland %.1f (target 0), X11 %.1f\n",
                minutes * 60, waylandWakeups, x11Wakeups);

    for (Probe* probe : {&waylandProbe, &x11Probe}) {
        probe->process.terminate();
        probe->process.waitForFinished(5000);
    }
    for (auto& owner : owners) {
        owner->terminate();
        owner->waitForFinished(2000);
    }
    printRatio("wayland_capture_latency", x11Median > 0 ? waylandMedian / x11Median : 0.0);
    printRatio("wayland_idle_wakeups", waylandWakeups);
    return 0;
}
