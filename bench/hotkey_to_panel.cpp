// From the hot key to the panel's first frame, with the worst-case stack (PanelBench.h) restored into
// the whole application (AppState over the real X11 backend). Each round posts Super+Shift+V through
// XTEST, as a keyboard would; the time runs from the global shortcut's activated() (the press reaching
// Vellumo) to the end of the event that painted the panel's first frame (the window system's expose
// included), then the panel is closed again. The first press, which also makes the panel and the
// stack's search keys, is shown apart and not counted.
//
// Side by side, in the same process and alternately, the plain first show of the same stack
// (panel_first_show's measurement: a new view shown once). Prints both medians and
// `ratio hotkey_to_panel VALUE`: the hot key's median over the plain first show's. Target: the hot
// key's median below 50 ms.

#include "AppBench.h"
#include "PanelBench.h"

#include "panel/ClipListView.h"
#include "panel/PastePanelView.h"

#include <QApplication>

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

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QList<Clip> clips = bench::worstCaseStack();

    bench::BenchApp bench;
    if (!bench.start("hotkey_to_panel", clips))
        return 1;
    // Connected before the application's own handler, so the time starts before any of its work.
    int64_t activatedAt = 0;
    QObject::connect(bench.platform->globalShortcut.get(), &GlobalShortcut::activated,
                     [&activatedAt] { activatedAt = bench::monotonicNanoseconds(); });
    if (!bench.state->hotKeyManager().isRegistered()) {
        std::fprintf(stderr, "hotkey_to_panel: the hot key could not be grabbed\n");
        return 1;
    }
    PastePanelController& controller = bench.state->panelController();
    int64_t shownAt = 0;
    QObject::connect(&controller, &PastePanelController::shown,
                     [&shownAt] { shownAt = bench::monotonicNanoseconds(); });
    PanelPaints paints;
    app.installEventFilter(&paints);
    KeystrokePoster& keys = *bench.platform->keystrokes;

    // One press: the hot key posted, the time from its arrival to the first frame. -1 when it failed.
    auto press = [&]() -> double {
        activatedAt = 0;
        shownAt = 0;
        paints.painted = false;
        paints.panel = controller.panel();
        if (!keys.postKeyChord(HotKeyManager::chord(), KeystrokePoster::HeldModifiers::keep))
            return -1;
        const bool arrived = bench::runUntil(
            [&] {
                // The panel exists from the first show on.
                if (!paints.panel)
                    paints.panel = controller.panel();
                return activatedAt && paints.painted;
            },
            5000);
        const int64_t paintedAt = bench::monotonicNanoseconds();
        if (!arrived || !controller.isVisible())
            return -1;
        if (shownAt - activatedAt > 100'000'000)
            std::printf("note: the panel's show was deferred by %.1f ms (focus not yet settled)\n",
                        double(shownAt - activatedAt) / 1e6);
        return double(paintedAt - activatedAt) / 1e9;
    };
    auto close = [&] {
        controller.hide();
        bench::runUntil([&] { return !controller.isVisible(); }, 2000);
        bench::settleFocus(controller.panel());
    };

    // The plain first show of the same stack, as panel_first_show measures it, with its own warm-up.
    bench::PanelStack plainStack(clips);
    {
        bench::PanelWindow warm(plainStack);
        warm.showAndPaint();
        warm.viewModel->appendToQuery(QStringLiteral("x"));
        warm.window->repaint();
    }
    const double first = press();
    if (first < 0) {
        std::fprintf(stderr, "hotkey_to_panel: the hot key did not bring the panel up\n");
        return 1;
    }
    close();

    std::vector<double> hotkey;
    std::vector<double> plain;
    constexpr int rounds = 21;
    for (int round = 0; round < rounds; ++round) {
        const double t = press();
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
        close();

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
    const double hotkeyMedian = bench::median(hotkey);
    const double plainMedian = bench::median(plain);
    std::printf("first press (makes the panel and the stack's search keys): %.2f ms\n", first * 1e3);
    std::printf("hot key to first frame: median %.2f ms, max %.2f ms over %d presses (target below 50 ms)\n",
                hotkeyMedian * 1e3, *std::max_element(hotkey.begin(), hotkey.end()) * 1e3, rounds);
    std::printf("plain first show of the same stack (a new view each time; the hot key's panel is made once, "
                "at the first press): median %.2f ms\n",
                plainMedian * 1e3);
    bench::printRounds(hotkey, plain);
    bench::printRatio("hotkey_to_panel", hotkeyMedian / plainMedian);
    return hotkeyMedian < 0.050 ? 0 : 1;
}
