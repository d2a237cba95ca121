// Resident memory of the panel with the worst-case stack (PanelBench.h): the process's RSS after the
// panel was made, shown and painted with its thumbnails, less the RSS with the stack loaded and the
// application running but no panel yet (budget 15 MB); then 100 show/hide cycles, each typing a
// character and moving the selection, and the RSS after them less the RSS after the first show (no
// growth expected). The stack's search keys, which the first search of the run makes whoever runs it,
// are made before the baseline and reported apart. `ratio panel_memory VALUE` is the first figure over
// its 15 MB budget.

#include "PanelBench.h"

#include "model/ClipSearch.h"
#include "panel/ClipListView.h"
#include "panel/ThumbnailCache.h"

#include <QApplication>

namespace {

void settle() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    bench::PanelStack stack(bench::worstCaseStack());
    // The application as it runs before anyone opens the panel: a window of its own is up (the tray
    // icon's or a menu's), so the window system's connection and fonts are loaded.
    {
        QWidget other;
        other.resize(100, 100);
        other.show();
        other.repaint();
        settle();
    }
    settle();
    // The first search with a query makes the stack's search keys (a folded copy of each clip's text),
    // kept with the clips for every later search, whoever runs it: that is the store's memory, not the
    // panel's, so it is made before the baseline and shown on its own.
    const int64_t beforeKeys = bench::residentBytes();
    if (ClipSearch().filter(stack.store.clips(), QStringLiteral("e")).isEmpty())
        return 2;
    const int64_t before = bench::residentBytes();

    bench::PanelWindow panel(stack);
    if (!panel.showAndPaint())
        return 2;
    panel.view->list().thumbnails().waitForPending();
    panel.window->repaint();
    settle();
    const int64_t shown = bench::residentBytes();

    std::printf("RSS during the cycles (MiB):");
    for (int cycle = 0; cycle < 100; ++cycle) {
        if (cycle % 10 == 0)
            std::printf(" %.1f", bench::mebibytes(bench::residentBytes()));
        panel.window->hide();
        settle();
        if (!panel.showAndPaint())
            return 2;
        panel.viewModel->appendToQuery(QStringLiteral("e"));
        panel.viewModel->moveSelection(1);
        panel.window->repaint();
        panel.view->list().thumbnails().waitForPending();
        settle();
    }
    const int64_t afterCycles = bench::residentBytes();
    std::printf(" %.1f\n", bench::mebibytes(afterCycles));

    std::printf("search keys of the stack (made by the first search, kept by the clips): +%.2f MiB\n",
                bench::mebibytes(before - beforeKeys));
    const double growth = bench::mebibytes(shown - before);
    std::printf("RSS before %.1f MiB, after the first show %.1f MiB: +%.2f MiB (budget 15 MB)\n",
                bench::mebibytes(before), bench::mebibytes(shown), growth);
    std::printf("after 100 show/hide cycles %.1f MiB: %+.2f MiB since the first show\n",
                bench::mebibytes(afterCycles), bench::mebibytes(afterCycles - shown));
    bench::printRatio("panel_memory", (shown - before) / 15e6);
    return (shown - before) < 15'000'000 ? 0 : 1;
}
