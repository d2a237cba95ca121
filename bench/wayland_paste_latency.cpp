// From the choice in the panel to the paste in the target, on Wayland: the real `vellumo` executable on
// its Wayland backend under the private headless sway bench/run starts, pasting into a native Qt window
// (the tests' wl_line_edit, which reports its text each time it changes).
//
// Clips reach the application's stack by copies (a data-control source of this process). Each round the
// line edit has the focus and is empty; `vellumo --toggle` opens the panel, as sway's binding of the
// shortcut would, and once sway has focused the panel (and a moment after, so the panel's first show
// stays out of the figure) Return is typed through a virtual keyboard of this process, created once. The
// time runs from just before that key to the moment the line edit's report of the pasted text arrives
// here. Between rounds the line edit is emptied (Ctrl+A, BackSpace). 15 rounds: median and max. Target:
// median at most 100 ms; prints `ratio wayland_paste_latency VALUE`: the median over 100 ms.
//
// The application runs with private XDG config, data and runtime folders, as a returning user.

#include "BenchSupport.h"

#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandKeystrokePoster.h"
#include "platform/wayland/WaylandPasteboard.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>

using namespace bench;

namespace {

const QString targetAppId = QStringLiteral("org.vellumo.BenchTarget");
const QString panelAppId = QStringLiteral("org.vellumo.Vellumo");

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

QString focusedAppId() {
    QProcess swaymsg;
    swaymsg.start(QStringLiteral("swaymsg"),
                  {QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_tree")});
    swaymsg.waitForFinished(5000);
    return focusedAppId(QJsonDocument::fromJson(swaymsg.readAllStandardOutput()).object());
}

template <typename F> bool waitUntil(F&& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}

// The application's private folders and the environment it runs with (Wayland only, native Qt).
struct Home {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/vellumo-bench-XXXXXX")};

    bool prepare() {
        for (const char* name : {"config", "data", "runtime", "config/Vellumo"}) {
            const QString folder = dir.filePath(QString::fromLatin1(name));
            if (!dir.isValid() || !QDir().mkpath(folder) ||
                ::chmod(QFile::encodeName(folder).constData(), 0700) != 0)
                return false;
        }
        QFile preferences(dir.filePath(QStringLiteral("config/Vellumo/preferences.json")));
        return preferences.open(QIODevice::WriteOnly) &&
               preferences.write(R"({"hasCompletedOnboarding": true})") > 0;
    }
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        env.remove(QStringLiteral("DISPLAY"));
        return env;
    }
    // The newest clip of the application's archive, or empty.
    QString newestClip() const {
        QFile file(dir.filePath(QStringLiteral("data/Vellumo/clips.json")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QJsonArray clips = QJsonDocument::fromJson(file.readAll()).object().value("clips").toArray();
        return clips.isEmpty() ? QString() : clips.at(0).toObject().value("content").toString();
    }
    QByteArray log() const {
        QFile file(dir.filePath(QStringLiteral("vellumo.log")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// The line edit: its latest text, from its "text:CONTENT" reports, and when that report arrived.
struct Target {
    QProcess process;
    QString text;
    qint64 changedAt = 0;

    // Reads what it reported until `done` holds or the time is up.
    template <typename F> bool readUntil(F&& done, int timeoutMs) {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            while (process.canReadLine()) {
                const QByteArray line = process.readLine();
                const qint64 at = monotonicNanoseconds();
                if (line.startsWith("text:")) {
                    text = QString::fromUtf8(line.mid(5).chopped(1));
                    changedAt = at;
                }
            }
            if (done())
                return true;
            if (deadline.hasExpired())
                return false;
            process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        }
    }
};

int finish(QProcess& vellumo, Target& target, int status) {
    for (QProcess* process : {&vellumo, &target.process}) {
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(2000);
        }
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // No windows here: the keyboard and the pasteboard keep connections of their own.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const std::shared_ptr<WaylandConnection> connection = WaylandConnection::open();
    const std::shared_ptr<WaylandKeystrokePoster> keyboard =
        connection ? WaylandKeystrokePoster::create(connection) : nullptr;
    const std::unique_ptr<WaylandPasteboard> pasteboard = WaylandPasteboard::create();
    if (!keyboard || !keyboard->canPostKeystrokes() || !pasteboard) {
        std::fprintf(stderr, "wayland_paste_latency: needs a Wayland compositor with data-control and "
                             "virtual keyboards (bench/run starts sway)\n");
        return 1;
    }
    Home home;
    if (!home.prepare()) {
        std::fprintf(stderr, "wayland_paste_latency: cannot make the private folders\n");
        return 1;
    }

    Target target;
    target.process.setProcessEnvironment(home.environment());
    target.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    target.process.start(QStringLiteral(WL_LINE_EDIT_PATH), {targetAppId});
    QProcess vellumo;
    vellumo.setProcessEnvironment(home.environment());
    vellumo.setStandardOutputFile(QProcess::nullDevice());
    vellumo.setStandardErrorFile(home.dir.filePath(QStringLiteral("vellumo.log")));
    if (!waitUntil([&] { return focusedAppId() == targetAppId; }, 10000)) {
        std::fprintf(stderr, "wayland_paste_latency: the line edit did not get the focus\n");
        return finish(vellumo, target, 1);
    }

    vellumo.start(QStringLiteral(VELLUMO_PATH), {});
    if (!waitUntil([&] { return home.log().contains("running on"); }, 15000)) {
        std::fprintf(stderr, "wayland_paste_latency: vellumo did not start:\n%s\n", home.log().constData());
        return finish(vellumo, target, 1);
    }
    // Capture may start a moment after that line: copy until a copy is kept, then the clip to paste.
    bool capturing = false;
    for (int attempt = 0; attempt < 20 && !capturing; ++attempt) {
        const QString text = QStringLiteral("warm-up %1").arg(attempt);
        pasteboard->writeText(text);
        capturing = waitUntil([&] { return home.newestClip() == text; }, 1000);
    }
    const QString clip = QStringLiteral("pasted on Wayland — déjà vu");
    pasteboard->writeText(clip);
    if (!capturing || !waitUntil([&] { return home.newestClip() == clip; }, 5000)) {
        std::fprintf(stderr, "wayland_paste_latency: vellumo did not capture the copies\n");
        return finish(vellumo, target, 1);
    }

    std::vector<double> latencies;
    int failed = 0;
    for (int round = 0; round < 15; ++round) {
        if (!waitUntil([&] { return focusedAppId() == targetAppId; }, 5000)) {
            std::fprintf(stderr, "wayland_paste_latency: the line edit did not get the focus back\n");
            return finish(vellumo, target, 1);
        }
        if (!target.text.isEmpty()) {
            keyboard->postKeyChord({Qt::ControlModifier, Qt::Key_A});
            keyboard->postKeyChord({Qt::NoModifier, Qt::Key_Backspace});
            if (!target.readUntil([&] { return target.text.isEmpty(); }, 5000)) {
                std::fprintf(stderr, "wayland_paste_latency: the line edit was not emptied\n");
                return finish(vellumo, target, 1);
            }
        }
        QProcess toggle;
        toggle.setProcessEnvironment(home.environment());
        toggle.setProcessChannelMode(QProcess::ForwardedChannels);
        toggle.start(QStringLiteral(VELLUMO_PATH), {QStringLiteral("--toggle")});
        if (!toggle.waitForFinished(10000) || toggle.exitCode() != 0 ||
            !waitUntil([&] { return focusedAppId() == panelAppId; }, 5000)) {
            std::fprintf(stderr, "wayland_paste_latency: round %d: the panel did not open\n", round + 1);
            return finish(vellumo, target, 1);
        }
        QThread::msleep(200);

        const qint64 pressedAt = monotonicNanoseconds();
        keyboard->postKeyChord({Qt::NoModifier, Qt::Key_Return});
        if (target.readUntil([&] { return target.text == clip; }, 5000))
            latencies.push_back(double(target.changedAt - pressedAt) / 1e6);
        else
            ++failed;
    }

    std::printf("rounds (ms):");
    for (const double latency : latencies)
        std::printf(" %.1f", latency);
    std::printf("\n");
    const double medianLatency = median(latencies);
    std::printf("Return in the panel to the text in a Qt line edit, over %zu pastes (%d failed): median "
                "%.1f ms, max %.1f ms (target: median at most 100 ms)\n",
                latencies.size(), failed, medianLatency,
                latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()));
    printRatio("wayland_paste_latency", medianLatency / 100.0);
    return finish(vellumo, target, failed == 0 ? 0 : 1);
}
