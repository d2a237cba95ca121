// The application as the end-to-end tests run it: the shipped run, reading its release feed from a
// server of the test on 127.0.0.1 and reporting its menu and its notices on stdout.

#include "app/StatusMenu.h"
#include "app/VellumoRun.h"

#include <QUrl>

#include <cstdio>

int main(int argc, char** argv) {
    QStringList lastItems;
    RunAdjustments adjustments;
    adjustments.options = [](AppState::Options& options) {
        options.updates.feedUrl = QUrl(QStringLiteral(VELLUMO_E2E_FEED_URL));
        options.updates.firstCheckDelay = std::chrono::milliseconds(500);
    };
    adjustments.menu = [&lastItems](StatusMenu& menu) {
        menu.onRefresh = [&lastItems](const QStringList& items) {
            if (items == lastItems)
                return;
            lastItems = items;
            std::printf("menu %s\n", qPrintable(items.join(QStringLiteral(" | "))));
            std::fflush(stdout);
        };
        menu.onNoticeShown = [](const QString& title) {
            std::printf("notice %s\n", qPrintable(title));
            std::fflush(stdout);
        };
        menu.refresh();
    };
    return runVellumo(argc, argv, adjustments);
}
