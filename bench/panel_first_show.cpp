// The panel's first showing with the worst-case stack (PanelBench.h): from the controller's reset and
// show to the first frame painted (the window system's expose of the new window included). Each round makes a
// new view model and view over the same store, as a fresh start of the application would, and shows it once;
// thumbnails are not waited for (they are made in the background; rows show the photo symbol
// meanwhile). The list reads the stack when it is shown (a hidden panel does not follow captures), so
// the measured time includes the search, the sections and the rows' texts. `ratio panel_first_show VALUE` is
// the median first show over its 50 ms budget.

#include "PanelBench.h"

#include "panel/ClipListView.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    bench::PanelStack stack(bench::worstCaseStack());
    // The search keys of the stack's texts are made on the first search of the run, whichever part of
    // the application runs it first; one throwaway panel pays for that and for Qt's own first-use costs
    // (fonts, the window system's connection), which are not the panel's.
    {
        bench::PanelWindow warm(stack);
        warm.showAndPaint();
        warm.viewModel->appendToQuery(QStringLiteral("x"));
        warm.window->repaint();
    }

    std::vector<double> builds;
    std::vector<double> shows;
    constexpr int rounds = 11;
    for (int round = 0; round < rounds; ++round) {
        std::unique_ptr<bench::PanelWindow> panel;
        builds.push_back(bench::timed([&] { panel = std::make_unique<bench::PanelWindow>(stack); }));
        bench::PaintCounter counter;
        panel->view->list().viewport()->installEventFilter(&counter);
        bool painted = false;
        shows.push_back(bench::timed([&] { painted = panel->showAndPaint(); }));
        if (!painted || counter.paints == 0 || panel->view->list().model()->rowCount() < 70) {
            std::fprintf(stderr,
                         "panel_first_show: the list was not painted with the stack (%d paints, %d rows)\n",
                         counter.paints, panel->view->list().model()->rowCount());
            return 2;
        }
        panel->view->list().viewport()->removeEventFilter(&counter);
        panel->window->hide();
        QCoreApplication::processEvents();
    }
    const double show = bench::median(shows);
    std::printf("first show to first frame: median %.2f ms, max %.2f ms (budget 50 ms)\n", show * 1e3,
                *std::max_element(shows.begin(), shows.end()) * 1e3);
    std::printf("making the view (once, with the panel): median %.2f ms\n", bench::median(builds) * 1e3);
    bench::printRatio("panel_first_show", show / 0.050);
    return show < 0.050 ? 0 : 1;
}
