#include "PanelHarness.h"
#include "panel/ClipListModel.h"
#include "panel/ClipListView.h"
#include "panel/ClipRowDelegate.h"
#include "panel/support/FaviconTestServer.h"
#include "panel/support/IconBytes.h"

#include <QSslSocket>
#include <QTest>

#include <gtest/gtest.h>

using namespace panelharness;

namespace {

// The centre of the leading frame of the visible clip at `index`, in a grab of the view.
QColor leadingCentre(Panel& panel, const QImage& image, qsizetype index) {
    ClipListView& list = panel.view->list();
    const ClipListModel& model = list.listModel();
    const QRect frame =
        list.rowDelegate()
            .rowLayout(list.rectOfClip(index), index, model.rowOfClipIndex(index), model.rowCount())
            .leading;
    const qreal dpr = panel.view->devicePixelRatioF();
    return image.pixelColor(list.viewport()->mapTo(panel.view, frame.center()) * dpr);
}

bool isBlue(const QColor& c) {
    return c.blue() > 200 && c.red() < 60 && c.green() < 60;
}

} // namespace

// Two link rows of one host, painted while its one fetch runs: both show the icon when it arrives.
// With the preference off, rows keep the link symbol and nothing is asked of the network.
TEST(PanelFaviconTest, EveryRowOfAHostGetsTheIconOfItsOneFetch) {
    ASSERT_TRUE(QSslSocket::supportsSsl()) << "Qt's TLS backend did not load";
    for (const bool shown : {true, false}) {
        FaviconTestServer server;
        server.answer("/favicon.ico", FaviconTestServer::Answer::whole(200, pngBytes({32, 32}, Qt::blue)));
        Panel panel({clip(QStringLiteral("https://icons.test/first"), ClipKind::url),
                     clip(QStringLiteral("icons.test/second?page=2"), ClipKind::url)},
                    server.reach());
        panel.preferences.setShowLinkFavicons(shown);
        panel.show();
        panel.view->grab();

        if (shown) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return panel.favicons.isCached(QStringLiteral("icons.test")); },
                                        20'000));
            QCoreApplication::processEvents();
            const QImage image = panel.view->grab().toImage();
            image.save(screenshotPath(QStringLiteral("panel-website-icons")));
            EXPECT_TRUE(isBlue(leadingCentre(panel, image, 0)))
                << leadingCentre(panel, image, 0).name().toStdString();
            EXPECT_TRUE(isBlue(leadingCentre(panel, image, 1)));
            EXPECT_EQ(server.requests().size(), 1);
        } else {
            QTest::qWait(200);
            const QImage image = panel.view->grab().toImage();
            EXPECT_FALSE(isBlue(leadingCentre(panel, image, 0)));
            EXPECT_TRUE(server.lookups().isEmpty());
            EXPECT_EQ(server.connectionCount(), 0);
        }
    }
}
