// From the choice in the panel to the paste key in the target. The whole application (AppState over
// the real X11 backend) runs in this process with a stack of short texts; the target is the tests' key
// logger, a plain X window that has the focus when the panel opens and so is in front again at once.
// Each round opens the panel through the controller (as the hot key does), waits for it to be painted,
// then chooses the selected clip with Return; the time runs from that key to the moment the logger
// reports Ctrl+V (the line read from its output, timestamped on arrival). The target stays active
// throughout, so nothing should stand between the choice and the key but making sure the server has
// let go of the panel's keyboard grab and the focus check. Prints the median and
// `ratio paste_latency VALUE`: the median over Parcellite's 30 ms on the same measure (ClipIt takes
// 42 ms). Target: the median at most 10 ms.

#include "AppBench.h"

#include "model/ClipStore.h"
#include "panel/PastePanelController.h"

#include <QApplication>
#include <QKeyEvent>

#include <mutex>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QList<Clip> clips;
    for (int i = 0; i < 10; ++i)
        clips.append(Clip::captured(QStringLiteral("Pasted text %1").arg(i), ClipKind::text, {}, {}, {},
                                    QStringLiteral("Text Editor")));
    bench::BenchApp bench;
    if (!bench.start("paste_latency", clips))
        return 1;
    PastePanelController& controller = bench.state->panelController();

    // The target's reports: "ready", then one line per key press.
    std::atomic<bool> ready{false};
    std::atomic<int64_t> pastedAt{0};
    std::atomic<int> presses{0};
    bench::Child target;
    target.start({KEY_LOGGER_PATH, "VellumoBenchTarget"}, [&](const std::string& line, int64_t at) {
        if (line == "ready")
            ready = true;
        else if (line.rfind("press v ", 0) == 0 && line.find("ctrl") != std::string::npos)
            pastedAt = at;
        if (line.rfind("press ", 0) == 0)
            ++presses;
    });
    Workspace& workspace = *bench.platform->workspace;
    const bool focused = bench::runUntil(
        [&] {
            if (!ready)
                return false;
            const std::shared_ptr<RunningApplication> front = workspace.frontmostApplication();
            return front && front->isActive();
        },
        5000);
    if (!focused) {
        std::fprintf(stderr, "paste_latency: the target window did not come to the front\n");
        return 1;
    }

    std::vector<double> latencies;
    constexpr int rounds = 21;
    for (int round = 0; round < rounds; ++round) {
        bench::settleFocus(controller.panel());
        controller.show();
        const bool open = bench::runUntil([&] { return controller.isVisible(); }, 3000);
        // Time for the panel's first frame and its keyboard grab, as a user would see it before choosing.
        bench::runUntil([] { return false; }, 100);
        // What the panel records as the paste target when it opens.
        const std::shared_ptr<RunningApplication> front = workspace.frontmostApplication();
        if (!open || !front || !front->isActive()) {
            std::fprintf(stderr, "paste_latency: round %d: the panel did not open over the target\n",
                         round + 1);
            return 1;
        }
        pastedAt = 0;
        const int64_t chosenAt = bench::monotonicNanoseconds();
        QKeyEvent returnKey(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        controller.handleKey(returnKey);
        if (!bench::runUntil([&] { return pastedAt != 0; }, 5000)) {
            std::fprintf(stderr, "paste_latency: round %d: the target received no Ctrl+V\n", round + 1);
            return 1;
        }
        latencies.push_back(double(pastedAt - chosenAt) / 1e9);
    }
    target.stop();

    const double median = bench::median(latencies);
    std::printf("choice (Return) to Ctrl+V in the target: median %.2f ms, min %.2f ms, max %.2f ms over %d "
                "pastes (target at most 10 ms)\n",
                median * 1e3, *std::min_element(latencies.begin(), latencies.end()) * 1e3,
                *std::max_element(latencies.begin(), latencies.end()) * 1e3, rounds);
    bench::printRatio("paste_latency", median / 0.030);
    return median <= 0.010 ? 0 : 1;
}
