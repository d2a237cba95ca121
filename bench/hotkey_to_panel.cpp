// From the hot key to the panel's first frame, with the worst-case stack (PanelBench.h) restored into
// the whole application (AppState over the real X11 backend). Each round posts Super+Shift+V through
// XTEST, as a keyboard would; the time runs from the global shortcut's activated() (the press reaching
// Vellumo) to the end of the event that painted the panel's first frame (the window system's expose
// included), then the panel is closed again.
//
// The first press after start: a process's first panel pays for what Qt makes once per process (the
// style's polish, fonts and their glyphs, the icon theme's symbols, the native window), which no
// later AppState in the same process pays again. So each sample is a fresh process: this program
// started again as a child (--first-open), which starts the application, lets it idle for a second as
// a user would before pressing the key, measures its first press as above and prints it. Target: their
// median at most 20 ms.
//
// The later presses: 21 rounds in this process, after a first press not counted. Side by side, in the
// same process and alternately, the plain first show of the same stack (panel_first_show's
// measurement: a new view shown once). Prints the medians and `ratio hotkey_to_panel VALUE`: the later
// presses' median over the plain first show's. Target: the later presses' median below 50 ms.

#include "AppBench.h"
#include "PanelBench.h"

#include "panel/ClipListView.h"
#include "panel/PastePanelView.h"

#include <QApplication>
#include <QProcess>

#include <cstring>

namespace {

// Notes when a widget of the panel's window is painted.
class PanelPaints : public QObject {
  public:
    QWidget* panel = nullptr;
    bool painted = false;
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Paint && panel && object->isWidgetType() &&
            static_cast<QWidget*>(object)->window() == panel)
            painted = true;
        return false;
    }
};

// How long a fresh application idles before its first press: start-up's own work and whatever it leaves
// for when it is idle are over by then.
constexpr int idleBeforeFirstPressMs = 1000;
constexpr int firstOpenStarts = 11;

// The application over `clips` with the hot key's and the panel's timing: the press posted through
// XTEST, and the time from its arrival to the panel's first frame.
struct HotKeyRig {
    bench::BenchApp bench;
    int64_t activatedAt = 0;
    int64_t shownAt = 0;
    PanelPaints paints;
    PastePanelController* controller = nullptr;

    bool start(QApplication& app, const QList<Clip>& clips) {
        if (!bench.start("hotkey_to_panel", clips))
            return false;
        // Connected before the application's own handler, so the time starts before any of its work.
        QObject::connect(bench.platform->globalShortcut.get(), &GlobalShortcut::activated,
                         [this] { activatedAt = bench::monotonicNanoseconds(); });
        if (!bench.state->hotKeyManager().isRegistered()) {
            std::fprintf(stderr, "hotkey_to_panel: the hot key could not be grabbed\n");
            return false;
        }
        controller = &bench.state->panelController();
        QObject::connect(controller, &PastePanelController::shown,
                         [this] { shownAt = bench::monotonicNanoseconds(); });
        app.installEventFilter(&paints);
        return true;
    }

    // One press: the hot key posted, the time from its arrival to the first frame. -1 when it failed.
    double press() {
        activatedAt = 0;
        shownAt = 0;
        paints.painted = false;
        paints.panel = controller->panel();
        if (!bench.platform->keystrokes->postKeyChord(HotKeyManager::chord(),
                                                      KeystrokePoster::HeldModifiers::keep))
            return -1;
        const bool arrived = bench::runUntil(
            [&] {
                // The panel may be made by this press.
                if (!paints.panel)
                    paints.panel = controller->panel();
                return activatedAt && paints.painted;
            },
            5000);
        const int64_t paintedAt = bench::monotonicNanoseconds();
        if (!arrived || !controller->isVisible())
            return -1;
        if (shownAt - activatedAt > 100'000'000)
            std::printf("note: the panel's show was deferred by %.1f ms (focus not yet settled)\n",
                        double(shownAt - activatedAt) / 1e6);
        return double(paintedAt - activatedAt) / 1e9;
    }

    void close() {
        controller->hide();
        bench::runUntil([&] { return !controller->isVisible(); }, 2000);
        bench::settleFocus(controller->panel());
    }
};

// The first press of a fresh process (the child's side): prints "first-open SECONDS".
int firstOpenChild(QApplication& app, const QList<Clip>& clips) {
    HotKeyRig rig;
    if (!rig.start(app, clips))
        return 1;
    bench::runUntil([] { return false; }, idleBeforeFirstPressMs);
    const double first = rig.press();
    if (first < 0) {
        std::fprintf(stderr, "hotkey_to_panel: the hot key did not bring the panel up\n");
        return 1;
    }
    std::printf("first-open %.6f\n", first);
    return 0;
}

// The later presses and the plain first show (this process's side).
int laterOpens(QApplication& app, const QList<Clip>& clips, const std::vector<double>& firstOpens) {
    HotKeyRig rig;
    if (!rig.start(app, clips))
        return 1;
    PastePanelController& controller = *rig.controller;

    // The plain first show of the same stack, as panel_first_show measures it, with its own warm-up.
    bench::PanelStack plainStack(clips);
    {
        bench::PanelWindow warm(plainStack);
        warm.showAndPaint();
        warm.viewModel->appendToQuery(QStringLiteral("x"));
        warm.window->repaint();
    }
    // Not counted: after the warm-up above it is no first open of a fresh process.
    if (rig.press() < 0) {
        std::fprintf(stderr, "hotkey_to_panel: the hot key did not bring the panel up\n");
        return 1;
    }
    rig.close();

    std::vector<double> hotkey;
    std::vector<double> plain;
    constexpr int rounds = 21;
    for (int round = 0; round < rounds; ++round) {
        const double t = rig.press();
        if (t < 0) {
            std::fprintf(stderr, "hotkey_to_panel: round %d: the panel did not come up\n", round + 1);
            return 1;
        }
        if (controller.view()->list().model()->rowCount() < 70) {
            std::fprintf(stderr, "hotkey_to_panel: the panel lists %d rows, not the stack's 70\n",
                         controller.view()->list().model()->rowCount());
            return 1;
        }
        hotkey.push_back(t);
        rig.close();

        bench::PanelWindow panel(plainStack);
        bool painted = false;
        plain.push_back(bench::timed([&] { painted = panel.showAndPaint(); }));
        if (!painted) {
            std::fprintf(stderr, "hotkey_to_panel: the plain panel was not painted\n");
            return 1;
        }
        panel.window->hide();
        QCoreApplication::processEvents();
    }
    const double firstMedian = bench::median(firstOpens);
    const double hotkeyMedian = bench::median(hotkey);
    const double plainMedian = bench::median(plain);
    std::printf("first press after start: median %.2f ms, max %.2f ms over %d starts (target at most 20 ms);",
                firstMedian * 1e3, *std::max_element(firstOpens.begin(), firstOpens.end()) * 1e3,
                int(firstOpens.size()));
    for (double t : firstOpens)
        std::printf(" %.1f", t * 1e3);
    std::printf("\n");
    std::printf("later presses, hot key to first frame: median %.2f ms, max %.2f ms over %d presses (target "
                "below 50 ms)\n",
                hotkeyMedian * 1e3, *std::max_element(hotkey.begin(), hotkey.end()) * 1e3, rounds);
    std::printf("plain first show of the same stack (a new view each time, in a process whose caches are "
                "warm): median %.2f ms\n",
                plainMedian * 1e3);
    bench::printRounds(hotkey, plain);
    bench::printRatio("hotkey_to_panel", hotkeyMedian / plainMedian);
    return hotkeyMedian < 0.050 && firstMedian <= 0.020 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QList<Clip> clips = bench::worstCaseStack();
    if (argc > 1 && std::strcmp(argv[1], "--first-open") == 0)
        return firstOpenChild(app, clips);

    // The children first: this process grabs the hot key itself below, which would refuse theirs.
    std::vector<double> firstOpens;
    for (int start = 0; start < firstOpenStarts; ++start) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--first-open")});
        if (!child.waitForFinished(30000) || child.exitStatus() != QProcess::NormalExit ||
            child.exitCode() != 0) {
            std::fprintf(stderr, "hotkey_to_panel: start %d: the first press was not measured\n", start + 1);
            child.kill();
            child.waitForFinished(5000);
            return 1;
        }
        bool parsed = false;
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            if (line.startsWith("first-open ")) {
                firstOpens.push_back(line.mid(11).toDouble(&parsed));
            } else if (!line.isEmpty()) {
                std::printf("%s\n", line.constData());
            }
        }
        if (!parsed) {
            std::fprintf(stderr, "hotkey_to_panel: start %d printed no figure\n", start + 1);
            return 1;
        }
    }
    return laterOpens(app, clips, firstOpens);
}
