// The Wayland pasteboard against a real compositor (headless sway) and real clipboard clients
// (wl-copy, wl-paste), plus a small data-control client of the tests for peers that misbehave.

#include "PasteboardContract.h"
#include "WaylandTestSupport.h"

#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandKeystrokePoster.h"
#include "platform/wayland/WaylandPasteboard.h"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace f = clipboardformat;
using wltest::Client;
using wltest::KeySink;
using wltest::waitUntil;
using namespace std::chrono_literals;

namespace {

void spinEventLoop(std::chrono::milliseconds duration) {
    QDeadlineTimer until(duration);
    while (!until.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

struct WaylandBackend {
    std::unique_ptr<WaylandPasteboard> wayland = WaylandPasteboard::create();
    Pasteboard& pasteboard() { return *wayland; }
    // Long enough for the compositor's report of our own write to come back (a few milliseconds).
    void settle() { spinEventLoop(200ms); }
};

using Backends = ::testing::Types<WaylandBackend>;
INSTANTIATE_TYPED_TEST_SUITE_P(Wayland, PasteboardContract, Backends);

// A data-control client of the tests' own, dispatched only when they say so: a peer that sets the
// clipboard and then never answers (it never reads its socket, so the pipes it is sent stay open),
// or that asks for our contents and never reads them.
class PeerClient {
  public:
    PeerClient() {
        m_display = wl_display_connect(nullptr);
        EXPECT_NE(m_display, nullptr);
        m_registry = wl_display_get_registry(m_display);
        wl_registry_add_listener(m_registry, &registryListener, this);
        wl_display_roundtrip(m_display);
        EXPECT_TRUE(m_seat && m_manager);
        m_device = zwlr_data_control_manager_v1_get_data_device(m_manager, m_seat);
        zwlr_data_control_device_v1_add_listener(m_device, &deviceListener, this);
        wl_display_roundtrip(m_display);
    }
    ~PeerClient() {
        for (int fd : m_heldFds)
            ::close(fd);
        // Every object the peer made or was given, so that the sanitizers see no leak of ours.
        for (zwlr_data_control_offer_v1* offer : m_offers)
            zwlr_data_control_offer_v1_destroy(offer);
        for (zwlr_data_control_source_v1* source : m_sources)
            zwlr_data_control_source_v1_destroy(source);
        if (m_device)
            zwlr_data_control_device_v1_destroy(m_device);
        if (m_manager)
            zwlr_data_control_manager_v1_destroy(m_manager);
        if (m_seat)
            wl_seat_destroy(m_seat);
        if (m_registry)
            wl_registry_destroy(m_registry);
        if (m_display)
            wl_display_disconnect(m_display);
    }

    // Sets the clipboard to a source offering `types` that never writes what is asked (as long as the
    // peer is not dispatched again).
    void copySilently(const QList<QByteArray>& types) {
        auto* source = zwlr_data_control_manager_v1_create_data_source(m_manager);
        m_sources.push_back(source);
        for (const QByteArray& type : types)
            zwlr_data_control_source_v1_offer(source, type.constData());
        zwlr_data_control_device_v1_set_selection(m_device, source);
        wl_display_flush(m_display);
    }
    void roundTrip() { wl_display_roundtrip(m_display); }

    // Asks the current clipboard for `type` into a pipe that is never read.
    void receiveAndNeverRead(const char* type) {
        wl_display_roundtrip(m_display); // the latest offer
        ASSERT_NE(m_offer, nullptr);
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        zwlr_data_control_offer_v1_receive(m_offer, type, fds[1]);
        ::close(fds[1]);
        m_heldFds.push_back(fds[0]);
        wl_display_flush(m_display);
    }

    int selections = 0; // the selection events seen

  private:
    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
        auto* self = static_cast<PeerClient*>(data);
        if (!std::strcmp(interface, wl_seat_interface.name) && !self->m_seat)
            self->m_seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        if (!std::strcmp(interface, zwlr_data_control_manager_v1_interface.name))
            self->m_manager = static_cast<zwlr_data_control_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 2));
    }
    static void globalRemove(void*, wl_registry*, uint32_t) {}
    static void dataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        static_cast<PeerClient*>(data)->m_offers.push_back(offer);
    }
    static void selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        auto* self = static_cast<PeerClient*>(data);
        self->m_offer = offer;
        ++self->selections;
    }
    static void finished(void*, zwlr_data_control_device_v1*) {}
    static void primary(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}

    static constexpr wl_registry_listener registryListener = {.global = global,
                                                              .global_remove = globalRemove};
    static constexpr zwlr_data_control_device_v1_listener deviceListener = {
        .data_offer = dataOffer, .selection = selection, .finished = finished, .primary_selection = primary};

    wl_display* m_display = nullptr;
    wl_registry* m_registry = nullptr;
    wl_seat* m_seat = nullptr;
    zwlr_data_control_manager_v1* m_manager = nullptr;
    zwlr_data_control_device_v1* m_device = nullptr;
    zwlr_data_control_offer_v1* m_offer = nullptr;
    std::vector<zwlr_data_control_offer_v1*> m_offers;
    std::vector<zwlr_data_control_source_v1*> m_sources;
    std::vector<int> m_heldFds;
};

// wl-copy in the foreground: the copy lasts as long as the process.
class WlCopy {
  public:
    explicit WlCopy(const QStringList& arguments) {
        m_process.start(QStringLiteral("wl-copy"), QStringList{QStringLiteral("--foreground")} + arguments);
        EXPECT_TRUE(m_process.waitForStarted());
    }
    ~WlCopy() { quit(); }
    void quit() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        m_process.waitForFinished(5000);
    }

  private:
    QProcess m_process;
};

// What wl-paste reads, as it is, run on the main thread: the dispatch thread answers for our own contents.
QByteArray wlPaste(const QStringList& arguments, int* exitCode = nullptr) {
    QProcess process;
    process.start(QStringLiteral("wl-paste"), QStringList{QStringLiteral("--no-newline")} + arguments);
    EXPECT_TRUE(process.waitForFinished(5000));
    if (exitCode)
        *exitCode = process.exitCode();
    return process.readAllStandardOutput();
}

class WaylandPasteboardTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(pasteboard) << "no data-control manager"; }

    template <typename F> auto read(F f, std::chrono::milliseconds deadline = 2s) {
        auto session = std::shared_ptr<PasteboardReading>(pasteboard->beginReading(deadline));
        return onWorkerThread([session, f] { return f(*session); });
    }
    void waitForChange(qint64 before) {
        EXPECT_TRUE(waitUntil([&] { return pasteboard->changeCount() != before; }))
            << "the change was not seen";
    }

    std::unique_ptr<WaylandPasteboard> pasteboard = WaylandPasteboard::create();
};

// A copy in another program is one change with its types as offered, marker types included; its
// program quitting empties the clipboard, which is one change too and leaves nothing to read.
TEST_F(WaylandPasteboardTest, AnotherProgramsCopyAndItsEnd) {
    int signals = 0;
    QObject::connect(pasteboard.get(), &Pasteboard::changed, [&] { ++signals; });
    const qint64 start = pasteboard->changeCount();

    auto copy = std::make_unique<WlCopy>(QStringList{QStringLiteral("  ünïcødé text\n")});
    waitForChange(start);
    spinEventLoop(100ms);
    EXPECT_EQ(pasteboard->changeCount(), start + 1);
    EXPECT_TRUE(pasteboard->hasOwner());
    const auto [types, text, current] = read([](PasteboardReading& r) {
        auto text = r.string(1000);
        return std::tuple{r.types(), text, r.stillCurrent()};
    });
    ASSERT_TRUE(types);
    EXPECT_TRUE(types->contains(f::plainTextUtf8)) << types->join(u' ').toStdString();
    ASSERT_EQ(text.status, ReadStatus::ok);
    EXPECT_EQ(text.text, QStringLiteral("  ünïcødé text\n"));
    EXPECT_TRUE(current);

    copy->quit();
    EXPECT_TRUE(waitUntil([&] { return pasteboard->changeCount() == start + 2; }));
    spinEventLoop(100ms);
    EXPECT_EQ(pasteboard->changeCount(), start + 2);
    EXPECT_EQ(signals, 2);
    EXPECT_FALSE(pasteboard->hasOwner()) << "the capture puts the last clip back only when this says so";
    const auto [noTypes, nothing] = read([](PasteboardReading& r) {
        return std::pair{r.types(), r.string(100)};
    });
    EXPECT_FALSE(noTypes.has_value());
    EXPECT_EQ(nothing.status, ReadStatus::absent);

    // A password manager's marker comes through as offered, and so does its value.
    const qint64 before = pasteboard->changeCount();
    WlCopy marked(
        {QStringLiteral("--type"), QStringLiteral("x-kde-passwordManagerHint"), QStringLiteral("secret")});
    waitForChange(before);
    const auto [markerTypes, hint] = read([](PasteboardReading& r) {
        return std::pair{r.types(), r.data(QStringLiteral("x-kde-passwordManagerHint"), 100)};
    });
    EXPECT_EQ(markerTypes, QStringList{QStringLiteral("x-kde-passwordManagerHint")});
    EXPECT_EQ(hint.bytes, "secret");
}

// A session that began before a new copy knows its reads may belong to it.
TEST_F(WaylandPasteboardTest, SessionIsNoLongerCurrentOnceTheClipboardChanged) {
    pasteboard->writeText(QStringLiteral("first"));
    auto session = std::shared_ptr<PasteboardReading>(pasteboard->beginReading(2s));
    EXPECT_TRUE(
        onWorkerThread([session] { return session->types().has_value() && session->stillCurrent(); }));
    const qint64 before = pasteboard->changeCount();
    WlCopy copy({QStringLiteral("second")});
    waitForChange(before);
    EXPECT_FALSE(onWorkerThread([session] { return session->stillCurrent(); }));
}

// Our write is counted when made; the compositor's report of it is not counted again, even when
// another program's copy follows at once, whose report must be.
TEST_F(WaylandPasteboardTest, OurWriteIsCountedOnceEvenWhenAnotherCopyFollowsAtOnce) {
    PeerClient peer;
    int signals = 0;
    QObject::connect(pasteboard.get(), &Pasteboard::changed, [&] { ++signals; });
    const qint64 start = pasteboard->changeCount();
    constexpr int rounds = 10;
    for (int i = 0; i < rounds; ++i) {
        pasteboard->writeText(QStringLiteral("ours %1").arg(i));
        peer.copySilently({"text/plain"});
    }
    peer.roundTrip();
    EXPECT_TRUE(waitUntil([&] { return pasteboard->changeCount() >= start + 2 * rounds; }));
    spinEventLoop(200ms);
    EXPECT_EQ(pasteboard->changeCount(), start + 2 * rounds);
    EXPECT_EQ(signals, 2 * rounds);
}

// A paste sends its keystroke through another connection right after the write: the write must
// already be on the clipboard by then, for every program.
TEST_F(WaylandPasteboardTest, AWriteIsOnTheClipboardWhenItReturns) {
    PeerClient peer;
    for (int i = 0; i < 20; ++i) {
        const int seen = peer.selections;
        pasteboard->writeText(QStringLiteral("paste %1").arg(i));
        peer.roundTrip();
        ASSERT_EQ(peer.selections, seen + 1) << "write " << i;
    }
}

// Peers that never answer, or never read what they asked of us, cost a read its deadline at most and
// never hold up the dispatch thread.
TEST_F(WaylandPasteboardTest, SilentPeersNeitherHangReadsNorTheDispatchThread) {
    {
        PeerClient peer;
        const qint64 before = pasteboard->changeCount();
        peer.copySilently({"text/plain;charset=utf-8", "image/png"});
        peer.roundTrip();
        waitForChange(before);
        const auto [types, text, png] = read(
            [](PasteboardReading& r) {
                return std::tuple{r.types(), r.string(100).status, r.data(f::png, 100).status};
            },
            300ms);
        ASSERT_TRUE(types);
        EXPECT_EQ(*types, (QStringList{f::plainTextUtf8, f::png}));
        EXPECT_EQ(text, ReadStatus::timedOut);
        EXPECT_EQ(png, ReadStatus::timedOut);
    }
    {
        // Far more than a pipe holds: our answer to the peer waits, and everything else goes on.
        const QString large(1'000'000, u'x');
        pasteboard->writeText(large);
        PeerClient peer;
        peer.receiveAndNeverRead("text/plain;charset=utf-8");
        peer.receiveAndNeverRead("UTF8_STRING");
        // A read that gives up at its limit closes the pipe under our writer: no SIGPIPE for us.
        const auto [tooLarge, text] = read([](PasteboardReading& r) {
            return std::pair{r.string(1000).status, r.string(2'000'000)};
        });
        EXPECT_EQ(tooLarge, ReadStatus::tooLarge);
        ASSERT_EQ(text.status, ReadStatus::ok);
        EXPECT_EQ(text.text.size(), large.size());
        pasteboard->writeText(QStringLiteral("next"));
        EXPECT_EQ(wlPaste({}), "next");
    }
}

// Other programs paste every kind we write, in the forms they ask for, and the primary selection.
TEST_F(WaylandPasteboardTest, WlPasteReadsEveryKindWeWrite) {
    const auto types = [] { return wlPaste({QStringLiteral("--list-types")}).split('\n'); };

    pasteboard->writeText(QStringLiteral("déjà vu"));
    for (const char* type : {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT"}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(wlPaste({QStringLiteral("--type"), QString::fromLatin1(type)}), "d\xc3\xa9j\xc3\xa0 vu");
    }
    EXPECT_EQ(wlPaste({QStringLiteral("--type"), QStringLiteral("STRING")}), "d\xe9j\xe0 vu");

    const QList<QUrl> urls{QUrl::fromLocalFile(QStringLiteral("/tmp/a b.txt"))};
    pasteboard->writeFileURLs(urls);
    EXPECT_EQ(wlPaste({QStringLiteral("--type"), f::uriList}), f::uriListFromURLs(urls));
    EXPECT_EQ(wlPaste({QStringLiteral("--type"), f::gnomeCopiedFiles}), "copy\nfile:///tmp/a%20b.txt");

    int tiffsMade = 0;
    pasteboard->writeImage(
        "png bytes",
        [&] {
            ++tiffsMade;
            return QByteArray("tiff bytes");
        },
        QUrl::fromLocalFile(QStringLiteral("/tmp/i.png")));
    EXPECT_EQ(types(), (QList<QByteArray>{"image/png", "image/tiff", "text/uri-list",
                                          "x-special/gnome-copied-files", ""}));
    EXPECT_EQ(tiffsMade, 0) << "made only when asked for";
    EXPECT_EQ(wlPaste({QStringLiteral("--type"), f::png}), "png bytes");
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(wlPaste({QStringLiteral("--type"), f::tiff}), "tiff bytes");
    EXPECT_EQ(tiffsMade, 1);

    const SrgbColor color{0.2, 0.4, 0.6, 1.0};
    pasteboard->writeColor(color, QStringLiteral("#336699"));
    EXPECT_EQ(wlPaste({QStringLiteral("--type"), f::color}), f::xColorFromColor(color));
    EXPECT_EQ(wlPaste({QStringLiteral("--type"), f::utf8String}), "#336699");

    // The primary selection: not counted, and taken back with the clipboard.
    const qint64 before = pasteboard->changeCount();
    pasteboard->writePrimaryText(QStringLiteral("ls -l"));
    EXPECT_EQ(wlPaste({QStringLiteral("--primary")}), "ls -l");
    spinEventLoop(100ms);
    EXPECT_EQ(pasteboard->changeCount(), before);
    pasteboard->relinquish();
    int exitCode = 0;
    EXPECT_EQ(wlPaste({QStringLiteral("--primary")}, &exitCode), "");
    EXPECT_NE(exitCode, 0) << "nothing to paste";
    EXPECT_EQ(wlPaste({}, &exitCode), "");
    EXPECT_NE(exitCode, 0);
    EXPECT_FALSE(pasteboard->hasOwner());
}

// Giving up the clipboard concerns our own clips only: another program's copy stays.
TEST_F(WaylandPasteboardTest, RelinquishingLeavesAnotherProgramsCopy) {
    pasteboard->writeText(QStringLiteral("ours"));
    const qint64 before = pasteboard->changeCount();
    WlCopy copy({QStringLiteral("theirs")});
    waitForChange(before);
    pasteboard->relinquish();
    spinEventLoop(100ms);
    EXPECT_EQ(read([](PasteboardReading& r) { return r.string(100); }).text, QStringLiteral("theirs"));
}

// What a paste does, with real applications: our write, then at once the paste chord through the
// virtual keyboard (another connection). A Qt line edit pastes the clipboard on Ctrl+V; foot pastes
// the primary selection on Shift+Insert.
TEST_F(WaylandPasteboardTest, RealApplicationsPasteOurWrites) {
    auto connection = WaylandConnection::open();
    ASSERT_TRUE(connection);
    {
        Client edit(QStringLiteral(WL_LINE_EDIT_PATH), {QStringLiteral("vellumo-line-edit")},
                    {QStringLiteral("QT_QPA_PLATFORM=wayland")});
        ASSERT_TRUE(waitUntil([&] { return wltest::hasWindow(QStringLiteral("vellumo-line-edit")); }));
        ASSERT_TRUE(wltest::focus(QStringLiteral("vellumo-line-edit")));
        auto poster = WaylandKeystrokePoster::create(connection);
        ASSERT_TRUE(poster);
        pasteboard->writeText(QStringLiteral("pasted déjà vu"));
        ASSERT_TRUE(poster->postKeyChord({Qt::ControlModifier, Qt::Key_V}));
        EXPECT_TRUE(waitUntil([&] {
            return edit.output().contains(QStringLiteral("text:pasted déjà vu\n"));
        })) << edit.output().toStdString();
    }
    {
        KeySink sink(QStringLiteral("vellumo-sink"));
        ASSERT_TRUE(sink.waitReady());
        ASSERT_TRUE(wltest::focus(QStringLiteral("vellumo-sink")));
        auto poster = WaylandKeystrokePoster::create(connection);
        ASSERT_TRUE(poster);
        pasteboard->writePrimaryText(QStringLiteral("ls -l"));
        ASSERT_TRUE(poster->postKeyChord({Qt::ShiftModifier, Qt::Key_Insert}));
        EXPECT_TRUE(waitUntil([&] { return sink.received() == "ls -l"; })) << sink.received().constData();
    }
}

// Where there is no compositor to use, there is no pasteboard, at once or by the connection's deadline.
TEST(WaylandPasteboardConnection, NoCompositorNoPasteboard) {
    QTemporaryDir dir;
    const QString silent = dir.filePath(QStringLiteral("silent"));
    // A compositor that accepts connections (the kernel does, into the backlog) and never answers.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, QFile::encodeName(silent).constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);

    const QByteArray saved = qgetenv("WAYLAND_DISPLAY");
    for (const QString& display : {QString(), dir.filePath(QStringLiteral("missing")), silent}) {
        SCOPED_TRACE(display.toStdString());
        qputenv("WAYLAND_DISPLAY", display.toUtf8());
        EXPECT_EQ(WaylandPasteboard::create(), nullptr);
    }
    qputenv("WAYLAND_DISPLAY", saved);
    ::close(listener);
}

// The compositor going away (a session that ends, a crash) is quiet: no crash, nothing read, writes
// that go nowhere. It needs a compositor of its own to end: the test runs itself again in a private
// session, and does the work there.
TEST(WaylandPasteboardConnection, CompositorGoneIsQuiet) {
    if (qEnvironmentVariableIsEmpty("VELLUMO_TEST_COMPOSITOR_TO_END")) {
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        QStringList arguments{
            QStringLiteral("env"), QStringLiteral("VELLUMO_TEST_COMPOSITOR_TO_END=1"),
            QCoreApplication::applicationFilePath(),
            QStringLiteral("--gtest_filter=WaylandPasteboardConnection.CompositorGoneIsQuiet")};
        child.start(QStringLiteral(WITH_WAYLAND_SESSION), arguments);
        ASSERT_TRUE(child.waitForFinished(30'000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        return;
    }
    auto pasteboard = WaylandPasteboard::create();
    ASSERT_TRUE(pasteboard);
    pasteboard->writeText(QStringLiteral("before"));
    const auto readText = [&](std::chrono::milliseconds deadline) {
        auto session = std::shared_ptr<PasteboardReading>(pasteboard->beginReading(deadline));
        return onWorkerThread([session] { return session->string(100); });
    };
    ASSERT_EQ(readText(2s).text, QStringLiteral("before"));
    // Reads already begun outlive the compositor too.
    auto session = std::shared_ptr<PasteboardReading>(pasteboard->beginReading(10s));

    // sway may leave before it answers: its own status says nothing here.
    QProcess::execute(QStringLiteral("swaymsg"), {QStringLiteral("exit")});
    // Once the connection is found broken, reads end at once rather than at their deadline.
    EXPECT_TRUE(waitUntil([&] { return readText(10s).status == ReadStatus::absent; }, 10s));
    EXPECT_EQ(onWorkerThread([session] { return session->string(100).status; }), ReadStatus::absent);
    EXPECT_FALSE(pasteboard->hasOwner());
    const qint64 before = pasteboard->changeCount();
    pasteboard->writeText(QStringLiteral("after"));
    pasteboard->writePrimaryText(QStringLiteral("after"));
    pasteboard->relinquish();
    EXPECT_EQ(pasteboard->changeCount(), before + 1) << "a write still counts, as the interface promises";
    EXPECT_EQ(readText(10s).status, ReadStatus::absent);
}

} // namespace
