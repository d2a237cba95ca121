#include "panel/FaviconLoader.h"
#include "panel/FaviconAddressPolicy.h"
#include "panel/FaviconDecoder.h"
#include "panel/support/FaviconTestServer.h"
#include "panel/support/IconBytes.h"

#include <QHostAddress>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

// Links as copied, their hosts and the addresses fetched run through a real HTTPS server on
// 127.0.0.1: the loader looks names up in the server's resolver, connects to its port and trusts its
// certificate.

namespace {

using Answer = FaviconTestServer::Answer;

// Long enough for the loader's 4-second time-out and a slow sanitizer build; the tests wait for an
// event, never for a time.
constexpr int eventWaitMs = 20'000;

} // namespace

class FaviconLoaderTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(QSslSocket::supportsSsl()) << "Qt's TLS backend did not load"; }

    // Waits until the fetch of `host` has ended.
    bool waitForFinish(const QString& host) {
        return QTest::qWaitFor([&] { return loader.isCached(host) || loader.hasFailed(host); }, eventWaitMs);
    }

    // Lets the event loop run a while, for whatever a faulty loader might still send.
    static void settle() { QTest::qWait(200); }

    FaviconTestServer server;
    FaviconLoader loader{server.reach()};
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

TEST(FaviconAddressPolicy, OnlyPublicNamesAndAddressesAreContacted) {
    const struct {
        const char* host;
        bool allowed;
    } names[]{
        {"example.org", true},
        {"www.example.org.", true},
        {"xn--bcher-kva.example", true},
        {"intranet", false},
        {"localhost", false},
        {"intranet.", false},
        {"127.0.0.1", false},
        {"::1", false},
        {"10.1.2.3", false},
        {"0x7f.1", false},
        {"192.168.1", false},
        {"", false},
    };
    for (const auto& c : names)
        EXPECT_EQ(isPublicHostName(QString::fromLatin1(c.host)), c.allowed) << c.host;

    const struct {
        const char* address;
        bool allowed;
    } addresses[]{
        {"93.184.216.34", true},
        {"2606:2800:220:1:248:1893:25c8:1946", true},
        {"::ffff:93.184.216.34", true},
        {"127.0.0.1", false},
        {"127.5.5.5", false},
        {"10.1.2.3", false},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"192.168.1.1", false},
        {"169.254.169.254", false},
        {"100.64.0.1", false},
        {"100.127.255.254", false},
        {"0.0.0.0", false},
        {"224.0.0.251", false},
        {"255.255.255.255", false},
        {"::1", false},
        {"::", false},
        {"fe80::1", false},
        {"fd12:3456::1", false},
        {"ff02::1", false},
        {"::ffff:127.0.0.1", false},
        {"::ffff:10.1.2.3", false},
        {"::ffff:100.64.0.1", false},
        {"64:ff9b::a01:203", false}, // NAT64 of 10.1.2.3
        {"2002:c0a8:101::1", false}, // 6to4 of 192.168.1.1
    };
    for (const auto& c : addresses)
        EXPECT_EQ(isPublicAddress(QHostAddress(QString::fromLatin1(c.address))), c.allowed) << c.address;
    EXPECT_TRUE(isPublicAddress(QHostAddress("172.32.0.1"))) << "just past the private 172.16/12";
    EXPECT_TRUE(isPublicAddress(QHostAddress("100.128.0.1"))) << "just past the shared 100.64/10";
    EXPECT_FALSE(isPublicAddress(QHostAddress()));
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
    EXPECT_EQ(server.lookups(), (QStringList{"icons.test", "www.icons.test"}));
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
    const qsizetype connections = server.connectionCount();
    // One connection per host, the refused redirect's included.
    EXPECT_EQ(connections, std::size(cases));

    server.answer("/favicon.ico", Answer::whole(200, pngBytes({16, 16})));
    for (const auto& c : cases)
        EXPECT_FALSE(loader.icon(QString("https://%1/").arg(c.host)).has_value());
    settle();
    EXPECT_EQ(server.requests().size(), requests);
    EXPECT_EQ(server.connectionCount(), connections);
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
    FaviconReach toMute = server.reach();
    toMute.port = mute.serverPort();
    FaviconLoader muteLoader(toMute);
    muteLoader.icon("mute.icons.test");

    ASSERT_TRUE(waitForFinish("silent.icons.test"));
    EXPECT_TRUE(loader.hasFailed("silent.icons.test"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return muteLoader.hasFailed("mute.icons.test"); }, eventWaitMs));

    loader.icon("silent.icons.test");
    muteLoader.icon("mute.icons.test");
    settle();
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.lookups(), (QStringList{"silent.icons.test", "mute.icons.test"}));
}

TEST_F(FaviconLoaderTest, TextWithoutAHostAsksNothingAndRecordsNothing) {
    for (const char* text : {"", "  \n", "https://", "https://exa mple.test/", "file:///tmp/page.html"})
        EXPECT_FALSE(loader.icon(text).has_value()) << text;
    settle();
    EXPECT_TRUE(server.lookups().isEmpty());
    EXPECT_EQ(loader.knownHostCount(), 0);
}

// The loader's own address rule, with nothing else allowed: links to this computer or the local
// network, by address or by a name that resolves there, are never contacted. Every name here resolves
// to a loopback form, so a loader that went ahead would reach the test server, never the network.
TEST_F(FaviconLoaderTest, LinksToTheUsersOwnNetworkAreNeverFetched) {
    FaviconLoader strict(server.reach(false));
    server.answer("/favicon.ico", Answer::whole(200, pngBytes({16, 16})));
    server.resolve("loopback.icons.test", {QHostAddress("127.0.0.1")});
    server.resolve("ipv6-loopback.icons.test", {QHostAddress("::1")});
    server.resolve("mapped.icons.test", {QHostAddress("::ffff:127.0.0.1")});
    server.resolve("unspecified.icons.test", {QHostAddress("0.0.0.0")});
    const struct {
        const char* link;
        const char* host;
        bool lookedUp;
    } cases[]{
        {"https://127.0.0.1/", "127.0.0.1", false},
        {"https://[::1]:8443/", "::1", false},
        {"http://10.1.2.3/router", "10.1.2.3", false},
        {"https://192.168.1.1/", "192.168.1.1", false},
        {"https://intranet/", "intranet", false},
        {"localhost:631/printers", "localhost", false},
        {"https://printer.local./", "printer.local.", true}, // resolves to 127.0.0.1 here
        {"loopback.icons.test", "loopback.icons.test", true},
        {"ipv6-loopback.icons.test", "ipv6-loopback.icons.test", true},
        {"mapped.icons.test", "mapped.icons.test", true},
        {"unspecified.icons.test", "unspecified.icons.test", true},
    };
    QStringList expectedLookups;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        ASSERT_EQ(FaviconLoader::hostOf(c.link), QString(c.host));
        EXPECT_FALSE(strict.icon(c.link).has_value());
        ASSERT_TRUE(QTest::qWaitFor([&] { return strict.hasFailed(c.host); }, eventWaitMs));
        if (c.lookedUp)
            expectedLookups.append(c.host);
    }
    settle();
    EXPECT_EQ(server.lookups().join(u' ').toStdString(), expectedLookups.join(u' ').toStdString());
    EXPECT_EQ(server.connectionCount(), 0);
}

// A public site's redirect is checked like a link: every hop must be a public name that resolves to
// contactable addresses only. The test server itself is allowed (127.0.0.1); every other loopback
// form is not, and each target would reach the test server if it were followed.
TEST_F(FaviconLoaderTest, RedirectsIntoTheUsersOwnNetworkAreNotFollowed) {
    server.resolve("mapped.icons.test", {QHostAddress("::ffff:127.0.0.1")});
    // Its first address would pass: all of them must.
    server.resolve("mixed.icons.test", {QHostAddress("127.0.0.1"), QHostAddress("127.0.0.2")});
    const struct {
        const char* host;
        const char* location;
    } cases[]{
        {"a.icons.test", "https://127.5.5.5:8443/admin/delete?all=1"},
        {"b.icons.test", "https://127.0.0.1/admin/delete?all=1"},
        {"c.icons.test", "https://[::1]/admin/delete?all=1"},
        {"d.icons.test", "https://localhost/admin/delete?all=1"},
        {"e.icons.test", "https://mapped.icons.test/admin/delete?all=1"},
        {"f.icons.test", "https://mixed.icons.test/admin/delete?all=1"},
    };
    QStringList expectedLookups;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        server.answer("/favicon.ico", Answer::whole(302, {}, {{"Location", c.location}}));
        server.answer("/admin/delete?all=1", Answer::whole(200, pngBytes({16, 16})));
        loader.icon(c.host);
        ASSERT_TRUE(waitForFinish(c.host));
        EXPECT_TRUE(loader.hasFailed(c.host));
        expectedLookups.append(c.host);
        if (const QString next = QUrl(c.location).host(); next.endsWith(".icons.test"))
            expectedLookups.append(next);
    }
    settle();
    for (const FaviconTestServer::Request& request : server.requests())
        EXPECT_EQ(request.path, "/favicon.ico") << request.host.toStdString();
    EXPECT_EQ(server.requests().size(), std::size(cases));
    EXPECT_EQ(server.lookups().join(u' ').toStdString(), expectedLookups.join(u' ').toStdString());
}

// The icon is decoded on the loader's worker: while the decode is held there, the main thread runs on
// and the host stays in flight; released, the icon is cached.
TEST_F(FaviconLoaderTest, IconsAreDecodedOffTheMainThread) {
    QSemaphore entered;
    QSemaphore release;
    std::atomic<QThread*> decodingThread = nullptr;
    FaviconLoader offThread(server.reach(), [&](const QByteArray& body) {
        decodingThread = QThread::currentThread();
        entered.release();
        release.tryAcquire(1, eventWaitMs); // on the main thread it would stall the test, not hang it
        return decodeFavicon(body);
    });
    const auto unhold = qScopeGuard([&] { release.release(); }); // also when an assertion fails
    server.answer("/favicon.ico", Answer::whole(200, pngBytes({256, 256}, Qt::blue)));
    QSignalSpy finished(&offThread, &FaviconLoader::hostFinished);

    offThread.icon("icons.test");
    ASSERT_TRUE(QTest::qWaitFor([&] { return entered.available() > 0; }, eventWaitMs));
    EXPECT_NE(decodingThread.load(), QThread::currentThread());
    settle();
    EXPECT_TRUE(offThread.isInFlight("icons.test"));
    EXPECT_EQ(finished.count(), 0);

    release.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return offThread.isCached("icons.test"); }, eventWaitMs));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(offThread.icon("icons.test")->pixelColor(5, 5), QColor(Qt::blue));
}
