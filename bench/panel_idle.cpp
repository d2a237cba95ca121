// What the open panel costs while the user only reads it: the whole application (AppState over the real
// X11 backend) with the worst-case stack (PanelBench.h), the panel opened, then rounds of 10 idle
// seconds each (VELLUMO_IDLE_SECONDS to change) with nobody typing or moving the pointer. Each round
// gives the process's CPU time and wake-ups a second, over all its threads, from /proc/self/task
// (schedstat run time; voluntary context switches: each is a wake-up after a wait), and what woke it:
// the wake-ups by thread, the paint events by widget and the timer events by receiver. Three rounds
// with the panel open, one after another from 2 s after it opened; then one with it closed again, side
// by side.
//
// The search cursor blinks for its first 10 s (PanelSearchRow::blinkTimeoutMs), then stands still. Each
// change of it costs about three wake-ups, two of them Qt's: before painting over the area of its last
// flush, Qt's X11 backing store waits for the X server to have read its shared-memory image (a round
// trip, which also wakes Qt's X reader thread). At the desktop's usual 1 s period, the blinking cursor
// alone is about 6 wake-ups a second; its changes per round are printed.
//
// Targets: at most 5 wake-ups a second in every open round with a still cursor (in every open round if
// it never stands still), at most 5 ms of CPU a second in every open round. Prints `ratio panel_idle VALUE`:
// the still rounds' highest wake-ups a second over the 5 a second allowed; exits non-zero past either target.
//
// The event loop runs for the whole of each round, so that whatever the application would do in its
// own loop happens here too; the round ends on a single timer of this benchmark (one wake-up).

#include "AppBench.h"
#include "PanelBench.h"

#include "panel/ClipListView.h"
#include "panel/PastePanelView.h"
#include "panel/ThumbnailCache.h"

#include <QApplication>
#include <QEventLoop>
#include <QMap>
#include <QTimer>

#include <unistd.h>

namespace {

constexpr double targetWakeUpsPerSecond = 5;
constexpr double targetCpuMillisecondsPerSecond = 5;

// What reached the main thread's objects during a round: paints by widget class, timer events by
// receiver (a QTimer by the class of its parent, which says whose timer it is).
class Wakers : public QObject {
  public:
    QMap<QString, int> paints, timers;
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints[QString::fromLatin1(object->metaObject()->className())];
        } else if (event->type() == QEvent::Timer) {
            QString name = QString::fromLatin1(object->metaObject()->className());
            if (object->inherits("QTimer") && object->parent())
                name +=
                    QStringLiteral(" of ") + QString::fromLatin1(object->parent()->metaObject()->className());
            ++timers[name];
        }
        return false;
    }
    static QString join(const QMap<QString, int>& counts) {
        QStringList parts;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            parts << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
        return parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", "));
    }
};

struct Round {
    double wakeUpsPerSecond = 0, cpuMillisecondsPerSecond = 0;
    QString paints, timers, threads;
    int cursorChanges = 0; // paints of the search row: nothing else of it changes while idle
};

// The name of each thread of this process (the program's for the main one, "QXcbEventQueue" for Qt's
// reader of the X connection), by thread ID.
QHash<QString, QString> threadNames() {
    QHash<QString, QString> names;
    const QString tasks = QStringLiteral("/proc/self/task");
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + u'/' + task + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly))
            names.insert(task, QString::fromUtf8(comm.readAll().trimmed()));
    }
    return names;
}

// The wake-ups of each thread that woke, by name: "name count".
QString wakeUpsByThread(const QHash<QString, int64_t>& before, const QHash<QString, int64_t>& after) {
    const QHash<QString, QString> names = threadNames();
    QMap<QString, int64_t> byName;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (const int64_t woke = it.value() - before.value(it.key(), 0); woke > 0)
            byName[names.value(it.key(), it.key())] += woke;
    }
    QStringList parts;
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        parts << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QStringLiteral(", "));
}

Round idleRound(Wakers& wakers, int seconds) {
    wakers.paints.clear();
    wakers.timers.clear();
    const QHash<QString, double> cpuBefore = bench::cpuSeconds(::getpid());
    const QHash<QString, int64_t> wakeUpsBefore = bench::wakeUps(::getpid());
    const int64_t startedAt = bench::monotonicNanoseconds();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double wall = double(bench::monotonicNanoseconds() - startedAt) / 1e9;
    Round r;
    const QHash<QString, int64_t> wakeUpsAfter = bench::wakeUps(::getpid());
    r.wakeUpsPerSecond = double(bench::wakeUpsBetween(wakeUpsBefore, wakeUpsAfter)) / wall;
    r.threads = wakeUpsByThread(wakeUpsBefore, wakeUpsAfter);
    r.cpuMillisecondsPerSecond =
        bench::cpuSecondsBetween(cpuBefore, bench::cpuSeconds(::getpid())) * 1e3 / wall;
    r.cursorChanges = wakers.paints.value(QStringLiteral("PanelSearchRow"));
    r.paints = Wakers::join(wakers.paints);
    r.timers = Wakers::join(wakers.timers);
    return r;
}

void print(const char* label, const Round& r) {
    std::printf("%s: %.1f wake-ups/s, %.2f ms CPU/s; wake-ups by thread: %s; paints: %s; timer events: %s\n",
                label, r.wakeUpsPerSecond, r.cpuMillisecondsPerSecond, qPrintable(r.threads),
                qPrintable(r.paints), qPrintable(r.timers));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const int seconds = qEnvironmentVariableIsSet("VELLUMO_IDLE_SECONDS")
                            ? qEnvironmentVariableIntValue("VELLUMO_IDLE_SECONDS")
                            : 10;

    bench::BenchApp bench;
    if (!bench.start("panel_idle", bench::worstCaseStack()))
        return 1;
    PastePanelController& controller = bench.state->panelController();
    controller.show();
    if (!bench::runUntil([&] { return controller.isVisible() && controller.view(); }, 5000)) {
        std::fprintf(stderr, "panel_idle: the panel did not open\n");
        return 1;
    }
    // The rows' thumbnails are made on the first show: let them land, then let the event loop settle.
    controller.view()->list().thumbnails().waitForPending();
    bench::runUntil([] { return false; }, 2000);
    if (!controller.isVisible()) {
        std::fprintf(stderr, "panel_idle: the panel closed by itself\n");
        return 1;
    }

    Wakers wakers;
    app.installEventFilter(&wakers);
    constexpr int openRounds = 3;
    std::vector<Round> open;
    for (int i = 0; i < openRounds; ++i)
        open.push_back(idleRound(wakers, seconds));
    if (!controller.isVisible()) {
        std::fprintf(stderr, "panel_idle: the panel closed during the rounds\n");
        return 1;
    }
    controller.hide();
    bench::runUntil([] { return false; }, 2000);
    const Round closed = idleRound(wakers, seconds);
    app.removeEventFilter(&wakers);

    // The wake-up target holds once the cursor stands still (PanelSearchRow::blinkTimeoutMs after the
    // panel opened or the last key): the rounds in which it did not change, or every round of a cursor
    // that never stands still. CPU holds in every round.
    double worstStillWakeUps = 0, worstWakeUps = 0, worstCpu = 0, blinkingWakeUps = 0;
    int stillRounds = 0, changes = 0;
    for (int i = 0; i < openRounds; ++i) {
        const std::string label = "panel open, " + std::to_string(2 + i * seconds) + " to " +
                                  std::to_string(2 + (i + 1) * seconds) + " s after it opened" +
                                  (open[i].cursorChanges > 0 ? " (cursor changing)" : " (cursor still)");
        print(label.c_str(), open[i]);
        worstCpu = std::max(worstCpu, open[i].cpuMillisecondsPerSecond);
        worstWakeUps = std::max(worstWakeUps, open[i].wakeUpsPerSecond);
        if (open[i].cursorChanges > 0) {
            changes += open[i].cursorChanges;
            blinkingWakeUps += (open[i].wakeUpsPerSecond - closed.wakeUpsPerSecond) * seconds;
        } else {
            ++stillRounds;
            worstStillWakeUps = std::max(worstStillWakeUps, open[i].wakeUpsPerSecond);
        }
    }
    print("panel closed again", closed);
    if (changes > 0)
        std::printf("search cursor: %d changes (paints of its row), %.1f wake-ups each (beyond the closed "
                    "panel's)\n",
                    changes, blinkingWakeUps / changes);
    if (stillRounds == 0) {
        std::printf("the cursor never stood still: the wake-up target holds in every open round\n");
        worstStillWakeUps = worstWakeUps;
    }
    const bool met =
        worstStillWakeUps <= targetWakeUpsPerSecond && worstCpu <= targetCpuMillisecondsPerSecond;
    std::printf(
        "targets: at most %.0f wake-ups/s once the cursor stands still (worst %.1f/s) and %.0f ms CPU/s "
        "in every open round (worst %.2f ms/s): %s\n",
        targetWakeUpsPerSecond, worstStillWakeUps, targetCpuMillisecondsPerSecond, worstCpu,
        met ? "met" : "missed");
    bench::printRatio("panel_idle", worstStillWakeUps / targetWakeUpsPerSecond);
    return met ? 0 : 1;
}
