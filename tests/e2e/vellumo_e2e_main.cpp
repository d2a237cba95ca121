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
    adjustments.options = [](AppState::Options& options) {
        options.updates.feedUrl = QUrl(QStringLiteral(VELLUMO_E2E_FEED_URL));
        options.updates.firstCheckDelay = std::chrono::milliseconds(500);
        options.feedbackEndpoint = QUrl(QStringLiteral(VELLUMO_E2E_FEEDBACK_URL));
    };
    adjustments.state = [](AppState& state) {
        QObject::connect(&state.panelController(), &PastePanelController::shown,
                         [] { report(QStringLiteral("panel shown")); });
        QObject::connect(&state.panelController(), &PastePanelController::hidden,
                         [] { report(QStringLiteral("panel hidden")); });
        QObject::connect(&state.pasteCoordinator(), &PasteCoordinator::keystrokePosted,
                         [](bool posted) { report(QStringLiteral("paste posted %1").arg(int(posted))); });
        // The bubble is shown before the coordinator reports the fallback.
        QObject::connect(&state.pasteCoordinator(), &PasteCoordinator::fellBack, [&state] {
            const PasteFallbackToast* toast = state.fallbackToast();
            report(
                QStringLiteral("paste fell back, toast %1: %2")
                    .arg(toast && toast->isVisible() ? QStringLiteral("visible") : QStringLiteral("hidden"),
                         toast ? toast->message() : QString()));
        });
    };
    adjustments.menu = [&lastItems](StatusMenu& menu) {
        menu.onRefresh = [&lastItems](const QStringList& items) {
            if (items == lastItems)
                return;
            lastItems = items;
            std::printf("menu %s\n", qPrintable(items.join(QStringLiteral(" | "))));
            std::fflush(stdout);
        };
        QObject::connect(&menu.menu(), &QMenu::aboutToShow,
                         [] { report(QStringLiteral("tray menu shown")); });
        menu.onNoticeShown = [](const QString& title) {
            std::printf("notice %s\n", qPrintable(title));
            std::fflush(stdout);
        };
        menu.refresh();
    };
    return runVellumo(argc, argv, adjustments);
}
