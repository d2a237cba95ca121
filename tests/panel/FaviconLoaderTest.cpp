#include "panel/FaviconLoader.h"
#include "panel/FaviconDecoder.h"
#include "panel/support/FaviconTestServer.h"
#include "panel/support/IconBytes.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

// Links as copied, their hosts and the addresses fetched run through a real HTTPS server on
// 127.0.0.1; the loader's network manager takes https://HOST/ there and trusts its certificate.

namespace {

using Answer = FaviconTestServer::Answer;

// Long enough for the loader's 4-second time-out and a slow sanitizer build; the tests wait for an
// event, never for a time.
constexpr int eventWaitMs = 20'000;

} // namespace

class FaviconLoaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(QSslSocket::supportsSsl()) << "Qt's TLS backend did not load";
        FaviconLoaderTestAccess::useNetwork(loader, network);
    }

    // Waits until the fetch of `host` has ended.
    bool waitForFinish(const QString& host) {
        return QTest::qWaitFor([&] { return loader.isCached(host) || loader.hasFailed(host); }, eventWaitMs);
    }

    // Lets the event loop run a while, for whatever a faulty loader might still send.
    static void settle() { QTest::qWait(200); }

    FaviconTestServer server;
    FaviconLoader loader;
    FaviconTestNetwork* network = new FaviconTestNetwork(server.serverPort());
};

TEST(FaviconLoaderHost, HostOfALinkAsCopied) {
    const struct {
        const char* text;
        std::optional<QString> host;
    } cases[]{
        {"https://icons.test/a/page", u"icons.test"_qs},
        {"  icons.test/path?q=1#top\n", u"icons.test"_qs},
        {"http://icons.test:8080/x", u"icons.test"_qs},
        {"https://user:secret@icons.test/", u"icons.test"_qs},
        {"HTTPS://Icons.TEST/", u"icons.test"_qs},
        {"bücher.icons.test", u"xn--bcher-kva.icons.test"_qs},
        {"https://[::1]:8443/", u"::1"_qs},
        {"", std::nullopt},
        {" \n\t", std::nullopt},
        {"https://", std::nullopt},
        {"file:///tmp/page.html", std::nullopt},
        {"https://exa mple.test/", std::nullopt},
        {"https://icons.test:port/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FaviconLoader::hostOf(QString::fromUtf8(c.text)), c.host);
    }
}

TEST_F(FaviconLoaderTest, OneFetchPerHostServesEveryLinkOfItWhenItEnds) {
    server.answer("/favicon.ico", Answer::whole(200, pngBytes({128, 64}, Qt::red)));
    QSignalSpy finished(&loader, &FaviconLoader::hostFinished);
    const QStringList sameHost{"https://icons.test/a/page", "icons.test/b?q=1", "http://icons.test:8080/c"};

    // Rows built while the fetch runs get nothing yet, and start no fetch of their own.
    for (const QString& link : sameHost)
        EXPECT_FALSE(loader.icon(link).has_value()) << link.toStdString();
    EXPECT_FALSE(loader.icon("https://www.icons.test/").has_value());
    EXPECT_TRUE(loader.isInFlight("icons.test"));

    ASSERT_TRUE(waitForFinish("icons.test") && waitForFinish("www.icons.test"));
    settle();
    EXPECT_EQ(finished.count(), 2);
    EXPECT_TRUE(finished.contains(QVariantList{"icons.test"}));
    EXPECT_EQ(network->requestedUrls(), (QList<QUrl>{QUrl("https://icons.test/favicon.ico"),
                                                     QUrl("https://www.icons.test/favicon.ico")}));
    // The two hosts' requests may reach the server in either order.
    QStringList seen;
    for (const FaviconTestServer::Request& request : server.requests())
        seen.append(QString::fromLatin1(request.host + request.path));
    seen.sort();
    EXPECT_EQ(seen, (QStringList{"icons.test/favicon.ico", "www.icons.test/favicon.ico"}));

    // Every row of the host asks again on hostFinished and gets the one small image.
    for (const QString& link : sameHost) {
        const std::optional<QImage> icon = loader.icon(link);
        ASSERT_TRUE(icon.has_value()) << link.toStdString();
        EXPECT_EQ(icon->size(), QSize(36, 18));
        EXPECT_EQ(icon->pixelColor(10, 10), QColor(Qt::red));
    }
    EXPECT_FALSE(loader.isInFlight("icons.test"));
    EXPECT_FALSE(loader.hasFailed("icons.test"));
    settle();
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(FaviconLoaderTest, FollowsRedirectsThatStayOnHttps) {
    server.answer("/favicon.ico", Answer::whole(301, {}, {{"Location", "/static/icon.ico"}}));
    server.answer("/static/icon.ico",
                  Answer::whole(200, encodedImage(filledImage({16, 16}, Qt::blue), "ico")));

    loader.icon("icons.test");
    ASSERT_TRUE(waitForFinish("icons.test"));
    const std::optional<QImage> icon = loader.icon("icons.test");
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->size(), QSize(16, 16));
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[1].path, "/static/icon.ico");
}

TEST_F(FaviconLoaderTest, AHostThatFailsInAnyWayIsNeverAskedAgain) {
    // A plain HTTP server a redirect may point at: it must never see a connection.
    QTcpServer plain;
    ASSERT_TRUE(plain.listen(QHostAddress::LocalHost));
    const QByteArray insecure = "http://127.0.0.1:" + QByteArray::number(plain.serverPort()) + "/favicon.ico";

    const struct {
        const char* host;
        Answer answer;
    } cases[]{
        {"missing.icons.test", Answer::whole(404, pngBytes({16, 16}))},
        {"created.icons.test", Answer::whole(201, pngBytes({16, 16}))},
        {"html.icons.test",
         Answer::whole(200, "<!doctype html><p>Welcome</p>", {{"Content-Type", "text/html"}})},
        {"large.icons.test", Answer::whole(200, paddedPng(maximumFaviconBytes + 1))},
        {"insecure-redirect.icons.test", Answer::whole(302, {}, {{"Location", insecure}})},
        // Not a name the server's certificate carries: the TLS check must refuse it.
        {"icons.example", Answer::whole(200, pngBytes({16, 16}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        server.answer("/favicon.ico", c.answer);
        EXPECT_FALSE(loader.icon(QString("https://%1/").arg(c.host)).has_value());
        ASSERT_TRUE(waitForFinish(c.host));
        EXPECT_TRUE(loader.hasFailed(c.host));
        EXPECT_FALSE(loader.isCached(c.host) || loader.isInFlight(c.host));
    }
    const qsizetype requests = server.requests().size();
    const qsizetype connections = network->requestedUrls().size();
    EXPECT_EQ(connections, std::size(cases));

    server.answer("/favicon.ico", Answer::whole(200, pngBytes({16, 16})));
    for (const auto& c : cases)
        EXPECT_FALSE(loader.icon(QString("https://%1/").arg(c.host)).has_value());
    settle();
    EXPECT_EQ(server.requests().size(), requests);
    EXPECT_EQ(network->requestedUrls().size(), connections);
    EXPECT_FALSE(plain.hasPendingConnections());
}

TEST_F(FaviconLoaderTest, ABodyOverTheLimitIsCutOffWhileItStreams) {
    // 64 MiB offered, with its length declared or without (sent until the connection closes).
    constexpr qint64 offered = 64 * 1024 * 1024;
    const struct {
        const char* host;
        qint64 declaredLength;
    } cases[]{{"declared.icons.test", offered}, {"undeclared.icons.test", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const qint64 sentBefore = server.bodyBytesSent();
        server.answer("/favicon.ico", Answer::endless(c.declaredLength));
        loader.icon(c.host);
        ASSERT_TRUE(waitForFinish(c.host));
        EXPECT_TRUE(loader.hasFailed(c.host));
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.openConnections() == 0; }, eventWaitMs))
            << "the loader kept the connection open";
        const qint64 sent = server.bodyBytesSent() - sentBefore;
        // What left the server: at most the limit, plus what the two sockets' kernel buffers took in
        // (a few hundred kilobytes on loopback).
        EXPECT_LT(sent, offered / 16);
        std::cout << c.host << ": " << sent << " of " << offered << " body bytes sent\n";
    }
}

TEST_F(FaviconLoaderTest, AServerThatNeverAnswersFailsAfterTheTimeout) {
    // Both wait the 4 seconds at once: one server reads the request and stays silent, the other
    // accepts the connection and never even starts TLS.
    server.answer("/favicon.ico", Answer::never());
    loader.icon("silent.icons.test");

    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost));
    FaviconLoader muteLoader;
    auto* muteNetwork = new FaviconTestNetwork(mute.serverPort());
    FaviconLoaderTestAccess::useNetwork(muteLoader, muteNetwork);
    muteLoader.icon("mute.icons.test");

    ASSERT_TRUE(waitForFinish("silent.icons.test"));
    EXPECT_TRUE(loader.hasFailed("silent.icons.test"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return muteLoader.hasFailed("mute.icons.test"); }, eventWaitMs));

    loader.icon("silent.icons.test");
    muteLoader.icon("mute.icons.test");
    settle();
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(muteNetwork->requestedUrls().size(), 1);
}

TEST_F(FaviconLoaderTest, TextWithoutAHostAsksNothingAndRecordsNothing) {
    for (const char* text : {"", "  \n", "https://", "https://exa mple.test/", "file:///tmp/page.html"})
        EXPECT_FALSE(loader.icon(text).has_value()) << text;
    settle();
    EXPECT_TRUE(network->requestedUrls().isEmpty());
    EXPECT_EQ(FaviconLoaderTestAccess::entryCount(loader), 0);
}
