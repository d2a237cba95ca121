// The application as the end-to-end tests run it: the shipped run, reading its release feed from a
// server of the test on 127.0.0.1 (and sending feedback there), and reporting on stdout its menu, its
// notices, its menu opening, the paste panel opening and closing, and how each paste ended.

#include "app/StatusMenu.h"
#include "app/VellumoRun.h"
#include "paste/PasteFallbackToast.h"

#include <QUrl>

#include <cstdio>

namespace {

void report(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QStringList lastItems;
    RunAdjustments adjustments;
    adjustments.options.updates.feedUrl = QUrl(QStringLiteral(VELLUMO_E2E_FEED_URL));
    adjustments.options.updates.firstCheckDelay = std::chrono::milliseconds(500);
    adjustments.options.feedbackEndpoint = QUrl(QStringLiteral(VELLUMO_E2E_FEEDBACK_URL));
    adjustments.started = [&lastItems](AppState& state, StatusMenu& menu) {
        QObject::connect(&state.panelController(), &PastePanelController::shown,
                         [] { report(QStringLiteral("panel shown")); });
        QObject::connect(&state.panelController(), &PastePanelController::hidden,
                         [] { report(QStringLiteral("panel hidden")); });
        QObject::connect(&state.pasteCoordinator(), &PasteCoordinator::keystrokePosted,
                         [](bool posted) { report(QStringLiteral("paste posted %1").arg(int(posted))); });
        // Connected after the application's own: the bubble is shown by the time this runs.
        QObject::connect(&state.pasteCoordinator(), &PasteCoordinator::fallbackNeeded, [&state] {
            const PasteFallbackToast* toast = state.fallbackToast();
            report(
                QStringLiteral("paste fell back, toast %1: %2")
                    .arg(toast && toast->isVisible() ? QStringLiteral("visible") : QStringLiteral("hidden"),
                         toast ? toast->message() : QString()));
        });
        QObject::connect(&menu, &StatusMenu::refreshed, [&lastItems](const QStringList& items) {
            if (items == lastItems)
                return;
            lastItems = items;
            report(QStringLiteral("menu ") + items.join(QStringLiteral(" | ")));
        });
        QObject::connect(&menu.menu(), &QMenu::aboutToShow,
                         [] { report(QStringLiteral("tray menu shown")); });
        QObject::connect(&menu, &StatusMenu::noticeShown,
                         [](const QString& title) { report(QStringLiteral("notice ") + title); });
        menu.refresh();
    };
    return runVellumo(argc, argv, adjustments);
}
