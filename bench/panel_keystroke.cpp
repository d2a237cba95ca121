// From a typed character to the panel's repaint finished, with the worst-case stack (PanelBench.h).
//
// Each keystroke appends one character to the query (as typing in the panel does) and repaints the
// panel's window synchronously; the query grows a letter at a time and is cleared between words outside
// the measured time. Two words are typed: "pane", whose prefixes match many clips (a full list to
// paint: the budget of 16 ms applies), and "qzjx", which matches nothing, so every search scans all
// the stack's text and the paint is small. The baseline is one plain ClipSearch over the same stack
// with the same query, timed alternately: `ratio panel_keystroke VALUE` is the median keystroke of the
// second word over the median search, about 1 when a keystroke runs one search, 2 or more if it ran
// several.

#include "PanelBench.h"

#include "model/ClipSearch.h"
#include "panel/ClipListView.h"
#include "panel/ThumbnailCache.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    bench::PanelStack stack(bench::worstCaseStack());
    bench::PanelWindow panel(stack);
    if (!panel.showAndPaint())
        return 2;
    // Thumbnails are made in the background on first show; let them land so that every measured paint
    // draws them.
    panel.view->list().thumbnails().waitForPending();
    panel.window->repaint();

    const ClipSearch search;
    auto typeWord = [&](const QString& word, std::vector<double>& keystrokes, std::vector<double>& searches) {
        constexpr int rounds = 15;
        for (int round = 0; round < rounds; ++round) {
            panel.viewModel->setQuery(QString());
            panel.window->repaint();
            QCoreApplication::processEvents();
            QString query;
            for (const QChar c : word) {
                query += c;
                keystrokes.push_back(bench::timed([&] {
                    panel.viewModel->appendToQuery(QString(c));
                    panel.window->repaint();
                }));
                searches.push_back(bench::timed([&] {
                    const QList<Clip> found = search.filter(stack.store.clips(), query);
                    if (found.size() > stack.store.clips().size())
                        std::abort();
                }));
            }
        }
    };
    std::vector<double> matching, matchingSearches, missing, missingSearches;
    typeWord(QStringLiteral("pane"), matching, matchingSearches);
    typeWord(QStringLiteral("qzjx"), missing, missingSearches);

    const double keystroke = bench::median(matching);
    std::printf(
        "keystroke to repaint, matching word: median %.2f ms, max %.2f ms (%zu keystrokes; budget 16 ms); "
        "one search: median %.3f ms\n",
        keystroke * 1e3, *std::max_element(matching.begin(), matching.end()) * 1e3, matching.size(),
        bench::median(matchingSearches) * 1e3);
    const double missKeystroke = bench::median(missing);
    const double missSearch = bench::median(missingSearches);
    std::printf(
        "keystroke to repaint, word matching nothing: median %.2f ms, max %.2f ms; one search over all "
        "the text: median %.2f ms\n",
        missKeystroke * 1e3, *std::max_element(missing.begin(), missing.end()) * 1e3, missSearch * 1e3);
    bench::printRatio("panel_keystroke", missKeystroke / missSearch);
    return keystroke < 0.016 && missKeystroke < 0.016 ? 0 : 1;
}
