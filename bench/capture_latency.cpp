// How quickly and how completely copies made by other processes are captured, and what capture
// costs while nothing happens. Runs the capture pipeline on the real X11 backend in capture_probe (a
// separate process, as the application would be) and copies with the test suite's clipboard owner.
//
// - latency: from the moment another process owns the clipboard to the clip in the store, over 20
//   copies (median, max); target median below 20 ms.
// - first request: from the moment the owner takes the clipboard to the first request for data (not
//   TARGETS) that reaches it, as the owner itself timed them (median, max); target median at most
//   0.5 ms. Every request asked of an owner is a round trip, so asking for types it did not list
//   shows here, and so does anything done between the notice and the first data request (the main
//   thread's checks, the lookup of the application in front).
// - pairs: two copies made 30 ms apart, 10 times: how many pairs had both copies captured (target 10).
// - a poll step that finds no change: its cost, measured in this process over the same backend.
// - idle: the probe's CPU use over 60 idle seconds (VELLUMO_IDLE_SECONDS to change), as a percentage
//   of one core; target below 0.05 %.
// Prints `ratio capture_latency VALUE`: the median latency over the 250 ms poll period that capture
// without change notices would wait half of on average; and `ratio capture_first_request VALUE`: the
// median time to the first data request over its 0.5 ms target.

#include "BenchSupport.h"

#include "capture/ClipboardMonitor.h"
#include "model/ClipStore.h"
#include "model/DefaultsDatabase.h"
#include "model/PreferencesStore.h"
#include "platform/x11/X11Platform.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <ctime>
#include <unistd.h>

using namespace bench;

namespace {

struct Probe {
    QProcess process;
    QTemporaryDir home;

    bool start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(CAPTURE_PROBE_PATH), {});
        return bench::readLine(process, 10000) == "ready";
    }
    // The next clip whose content is `content`: its store time. Other clips are skipped.
    std::optional<qint64> waitFor(const QString& content, int timeoutMs) {
        return waitForClip(process, content, timeoutMs);
    }
    // CPU time of every thread of the probe, in nanoseconds' precision (schedstat), as seconds.
    double cpuSeconds() const {
        double total = 0;
        const QString tasks = QStringLiteral("/proc/%1/task").arg(process.processId());
        for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile schedstat(tasks + u'/' + task + QStringLiteral("/schedstat"));
            if (schedstat.open(QIODevice::ReadOnly))
                total += schedstat.readAll().split(' ').value(0).toDouble() / 1e9;
        }
        return total;
    }
};

// Another process takes the clipboard with `text`; returns when it owns it, with the time it did.
struct Copy {
    std::unique_ptr<QProcess> owner = std::make_unique<QProcess>();
    qint64 startedAt = 0;
    qint64 ownedAt = 0;
    qint64 ownerOwnedAt = 0; // the owner's own clock reading just before it took the clipboard

    // The owner's report of the requests it has had so far: the time of the first one for `target`,
    // or of the first data request when `target` is empty.
    std::optional<qint64> requestedAt(const QByteArray& target = {}) {
        // The owner reports a request once it has answered it: give the report a moment to come.
        for (int attempt = 0; attempt < 20; ++attempt) {
            m_output += owner->readAllStandardOutput();
            for (const QByteArray& line : m_output.split('\n')) {
                const QList<QByteArray> parts = line.trimmed().split(' ');
                if (parts.size() != 3 || parts[0] != "request")
                    continue;
                const bool wanted =
                    target.isEmpty() ? parts[1] != "TARGETS" && parts[1] != "TIMESTAMP" : parts[1] == target;
                if (wanted)
                    return parts[2].toLongLong();
            }
            owner->waitForReadyRead(10);
        }
        return std::nullopt;
    }

  private:
    QByteArray m_output;
};
Copy copyText(const QString& text) {
    Copy copy;
    copy.startedAt = monotonicNanoseconds();
    // Offered as GTK offers text, rich text included.
    copy.owner->start(QStringLiteral(CLIPBOARD_OWNER_PATH),
                      {QStringLiteral("--log-requests"), QStringLiteral("UTF8_STRING:=") + text,
                       QStringLiteral("COMPOUND_TEXT:=") + text, QStringLiteral("TEXT:=") + text,
                       QStringLiteral("STRING:=") + text, QStringLiteral("text/plain;charset=utf-8:=") + text,
                       QStringLiteral("text/plain:=") + text, QStringLiteral("text/html:=") + text});
    // "owned NS", then "ready" once it owns the clipboard
    for (int i = 0; i < 2; ++i) {
        while (!copy.owner->canReadLine() && copy.owner->waitForReadyRead(5000)) {
        }
        const QByteArray line = copy.owner->readLine().trimmed();
        if (line.startsWith("owned "))
            copy.ownerOwnedAt = line.mid(6).toLongLong();
    }
    copy.ownedAt = monotonicNanoseconds();
    return copy;
}

double pollStepNanoseconds() {
    std::optional<PlatformServices> platform = createX11Platform();
    QTemporaryDir dir;
    DefaultsDatabase defaults(dir.filePath(QStringLiteral("preferences.json")));
    PreferencesStore preferences(defaults);
    ClipStore store(preferences);
    ClipboardMonitor monitor(store, preferences, *platform->pasteboard, *platform->workspace,
                             *platform->fileTypes);
    constexpr int steps = 2'000'000;
    const double elapsed = timed([&] {
        for (int i = 0; i < steps; ++i)
            monitor.checkPasteboard();
    });
    return elapsed / steps * 1e9;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (!createX11Platform()) {
        std::fprintf(stderr, "capture_latency: needs an X11 display (bench/run starts one)\n");
        return 1;
    }

    Probe probe;
    if (!probe.start()) {
        std::fprintf(stderr, "capture_latency: the probe did not start\n");
        return 1;
    }

    std::vector<Copy> copies; // owners exit by themselves when the next copy takes the clipboard
    std::vector<double> fromOwnership, fromProcessStart, toFirstDataRequest, toTargetsRequest;
    int missed = 0;
    for (int i = 0; i < 20; ++i) {
        const QString text = QStringLiteral("latency copy %1").arg(i);
        Copy& copy = copies.emplace_back(copyText(text));
        const std::optional<qint64> storedAt = probe.waitFor(text, 3000);
        if (!storedAt) {
            ++missed;
            continue;
        }
        fromOwnership.push_back(double(*storedAt - copy.ownedAt) / 1e6);
        fromProcessStart.push_back(double(*storedAt - copy.startedAt) / 1e6);
        if (const auto dataAt = copy.requestedAt())
            toFirstDataRequest.push_back(double(*dataAt - copy.ownerOwnedAt) / 1e6);
        if (const auto targetsAt = copy.requestedAt("TARGETS"))
            toTargetsRequest.push_back(double(*targetsAt - copy.ownerOwnedAt) / 1e6);
        QThread::msleep(100);
    }
    const double medianLatency = median(fromOwnership);
    std::printf("latency over %zu copies (%d missed), from the owner taking the clipboard: median %.1f ms, "
                "max %.1f ms\n",
                fromOwnership.size(), missed, medianLatency,
                fromOwnership.empty() ? 0.0 : *std::max_element(fromOwnership.begin(), fromOwnership.end()));
    std::printf(
        "  (from starting the copying process, its start-up included: median %.1f ms, max %.1f ms)\n",
        median(fromProcessStart),
        fromProcessStart.empty() ? 0.0 : *std::max_element(fromProcessStart.begin(), fromProcessStart.end()));

    const auto maxOf = [](const std::vector<double>& v) {
        return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
    };
    const double medianFirstRequest = median(toFirstDataRequest);
    std::printf(
        "from the owner taking the clipboard to our first request (as the owner saw them, %zu copies): "
        "TARGETS median %.2f ms, max %.2f ms; first data request median %.2f ms, max %.2f ms "
        "(target: median at most 0.5 ms)\n",
        toFirstDataRequest.size(), median(toTargetsRequest), maxOf(toTargetsRequest), medianFirstRequest,
        maxOf(toFirstDataRequest));

    int pairsKept = 0;
    for (int i = 0; i < 10; ++i) {
        const QString first = QStringLiteral("pair %1 first").arg(i);
        const QString second = QStringLiteral("pair %1 second").arg(i);
        const qint64 firstOwnedAt = copies.emplace_back(copyText(first)).ownedAt;
        while (monotonicNanoseconds() < firstOwnedAt + 30'000'000)
            QThread::usleep(200);
        copies.push_back(copyText(second));
        const bool firstKept = probe.waitFor(first, 2000).has_value();
        const bool secondKept = probe.waitFor(second, 2000).has_value();
        pairsKept += firstKept && secondKept;
        QThread::msleep(100);
    }
    std::printf("two copies 30 ms apart, both captured: %d of 10\n", pairsKept);

    std::printf("a poll step that finds no change: %.1f ns\n", pollStepNanoseconds());

    const int idleSeconds = qEnvironmentVariableIsSet("VELLUMO_IDLE_SECONDS")
                                ? qEnvironmentVariableIntValue("VELLUMO_IDLE_SECONDS")
                                : 60;
    const double cpuBefore = probe.cpuSeconds();
    const qint64 wallBefore = monotonicNanoseconds();
    QThread::sleep(unsigned(idleSeconds));
    const double cpu = probe.cpuSeconds() - cpuBefore;
    const double wall = double(monotonicNanoseconds() - wallBefore) / 1e9;
    std::printf("idle for %.0f s: the capture process used %.3f s of CPU = %.4f %% of one core\n", wall, cpu,
                100.0 * cpu / wall);

    probe.process.terminate();
    probe.process.waitForFinished(5000);
    for (Copy& copy : copies) {
        copy.owner->terminate();
        copy.owner->waitForFinished(2000);
    }
    std::printf("ratio capture_latency %.3f\n", medianLatency / 250.0);
    std::printf("ratio capture_first_request %.3f\n", medianFirstRequest / 0.5);
    return 0;
}
