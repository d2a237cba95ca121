// The X11 pasteboard against a real X server and real clipboard owners (xclip, clipboard_owner).

#include "PasteboardContract.h"
#include "X11TestSupport.h"
#include "support/ClipboardOwnerLog.h"

#include "capture/ClipboardReader.h"
#include "platform/MimeDatabaseFileTypeLookup.h"
#include "platform/x11/X11Pasteboard.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <signal.h>

#include <atomic>

namespace f = clipboardformat;
using namespace std::chrono_literals;

namespace {

// Adapter through which the shared PasteboardContract tests reach the X11 pasteboard. Each object
// connects to the display in DISPLAY, the same one Qt's clipboard uses, and pasteboard() hands out
// only the base interface, so the contract cannot come to depend on anything specific to X11.
struct X11Backend {
    X11Pasteboard x11{QGuiApplication::clipboard(), qgetenv("DISPLAY")};
    Pasteboard& pasteboard() { return x11; }
    // Long enough for the server's notice of our own ownership to come back through XFixes.
    void settle() { spinEventLoop(300ms); }
};

using Backends = ::testing::Types<X11Backend>;
// Runs the contract's tests once for each type in Backends. Another backend is added to that list,
// and has to offer pasteboard() and settle() as X11Backend does.
INSTANTIATE_TYPED_TEST_SUITE_P(X11, PasteboardContract, Backends);

// Every test gets a pasteboard of its own, but they share the display and whatever clipboard the
// test before left there. That is why the tests compare changeCount() with a value taken at their
// start and never with a fixed number.
class X11PasteboardTest : public ::testing::Test {
  protected:
    X11Pasteboard pasteboard{QGuiApplication::clipboard(), qgetenv("DISPLAY")};

    // Begins the session on the calling thread and runs f on a worker, so a read that has to wait
    // for an owner leaves the main thread free. The deadline covers the whole session: two reads
    // inside one f share the 2 s. The lambda's shared pointer keeps the session alive while f
    // runs; f should return values, not references into the session, which ends with the call.
    template <typename F> auto read(F f, std::chrono::milliseconds deadline = 2s) {
        auto session = std::shared_ptr<PasteboardReading>(pasteboard.beginReading(deadline));
        return onWorkerThread([session, f] { return f(*session); });
    }
    // Waits for an owner that announced itself on stdout to be seen by the pasteboard too.
    void waitForChange(qint64 before) {
        // Any difference ends the wait, so the caller must take its count before it starts the
        // owner. A count taken afterwards may already include the change, and the wait would then
        // run out although nothing is wrong.
        EXPECT_TRUE(spinUntil([&] { return pasteboard.changeCount() != before; }))
            << "the change was not seen";
    }
};

// Giving up the clipboard concerns our own clips only: another program's copy stays.
TEST_F(X11PasteboardTest, RelinquishingLeavesAnotherProgramsCopy) {
    const qint64 before = pasteboard.changeCount();
    auto xclip = startXclip(pasteboard, temporaryFile(QStringLiteral("theirs.txt"), "theirs"));
    waitForChange(before);
    // Called while xclip owns the clipboard. The pause that follows gives a mistaken clearing time
    // to reach the server, where the read below would notice it.
    pasteboard.relinquish();
    spinEventLoop(200ms);
    const auto text = read([](PasteboardReading& r) { return r.string(100); });
    ASSERT_EQ(text.status, ReadStatus::ok);
    EXPECT_EQ(text.text, QStringLiteral("theirs"));
    // xclip's exit is a change too: seen here, not in the next test.
    const qint64 last = pasteboard.changeCount();
    xclip.reset();
    waitForChange(last);
}

// A paste into a terminal puts the text in PRIMARY too, which terminals paste on Shift+Insert: other
// programs read it there, the clipboard's count does not move (the monitor skips exactly the paste's
// change), and a cleared history takes it back.
TEST_F(X11PasteboardTest, PrimaryTextIsOfferedUncountedAndRelinquished) {
    // Reads PRIMARY as a separate program would. waitForFinished blocks its thread without running
    // the event loop, so on the main thread xclip would wait for an answer that cannot come until
    // the 5 s were over.
    const auto primary = [] {
        // On a worker thread: the main thread answers xclip's request.
        return onWorkerThread([] {
            QProcess xclip;
            xclip.start(QStringLiteral("xclip"),
                        {QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-o")});
            xclip.waitForFinished(5000);
            return xclip.readAllStandardOutput();
        });
    };
    pasteboard.writeText(QStringLiteral("on the clipboard"));
    spinEventLoop(300ms);
    // Taken only after the pause, when the notice of our own clipboard write has had time to come
    // back. Otherwise a late notice could be blamed on writePrimaryText.
    const qint64 before = pasteboard.changeCount();
    pasteboard.writePrimaryText(QStringLiteral("ls -l d\u00e9j\u00e0"));
    spinEventLoop(300ms);
    // The expected bytes are UTF-8: é is c3 a9 and à is c3 a0. The j may follow \xa9 directly
    // because it is no hex digit; a letter from a to f there would be taken into the escape.
    EXPECT_EQ(primary(), QByteArray("ls -l d\xc3\xa9j\xc3\xa0"));
    EXPECT_EQ(pasteboard.changeCount(), before);
    pasteboard.relinquish();
    spinEventLoop(300ms);
    // With no owner left for PRIMARY, xclip complains on stderr and writes nothing to stdout, so
    // the output is empty.
    EXPECT_EQ(primary(), QByteArray());
}

// Six changes in all: three copies by xclip, our own write, xclip taking the clipboard back, and
// xclip quitting. Each has to raise the count by exactly one and emit changed once.
TEST_F(X11PasteboardTest, CountRisesOncePerChangeWhoeverMakesIt) {
    int signals = 0;
    QObject::connect(&pasteboard, &Pasteboard::changed, [&] { ++signals; });
    const qint64 start = pasteboard.changeCount();

    std::unique_ptr<TestProcess> xclip;
    for (int i = 1; i <= 3; ++i) {
        // The new xclip is started before the assignment destroys the old one, so the old one has
        // already lost the clipboard when it ends and its exit changes nothing. Ending it first
        // would add a change for the clipboard left without an owner, and the count would no
        // longer be start + i.
        xclip = startXclip(pasteboard, temporaryFile(QStringLiteral("copy%1.txt").arg(i), "copy"));
        spinEventLoop(200ms);
        EXPECT_EQ(pasteboard.changeCount(), start + i) << "after xclip copy " << i;
    }

    // Our own write, taking the clipboard from xclip; then xclip takes it back from us.
    pasteboard.writeText(QStringLiteral("ours"));
    EXPECT_EQ(pasteboard.changeCount(), start + 4) << "a write counts at once";
    // The server reports our own new ownership during this pause. The write was already counted
    // when it was made, so that notice must be recognised as ours and not counted a second time.
    spinEventLoop(300ms);
    EXPECT_EQ(pasteboard.changeCount(), start + 4) << "and never again later";
    xclip = startXclip(pasteboard, temporaryFile(QStringLiteral("copy4.txt"), "copy"));
    spinEventLoop(200ms);
    EXPECT_EQ(pasteboard.changeCount(), start + 5) << "losing our ownership is one change";

    // An owner that quits takes its contents with it: one change too.
    xclip.reset();
    EXPECT_TRUE(spinUntil([&] { return pasteboard.changeCount() == start + 6; }));
    // The wait above ends as soon as the count reaches start + 6; the extra pause would let a
    // wrong seventh change show itself.
    spinEventLoop(200ms);
    EXPECT_EQ(pasteboard.changeCount(), start + 6);
    EXPECT_EQ(signals, 6);
}

TEST_F(X11PasteboardTest, ReadsWhatXclipOffers) {
    {
        // Leading spaces, the final newline and letters outside ASCII all have to come back
        // unchanged: the pasteboard neither trims nor converts what it reads.
        const QByteArray text = "   leading spaces and ünïcødé\n";
        auto xclip = startXclip(pasteboard, temporaryFile(QStringLiteral("text.txt"), text));
        const auto [types, string] = read([](PasteboardReading& r) {
            return std::pair{r.types(), r.string(1000)};
        });
        ASSERT_TRUE(types);
        EXPECT_TRUE(types->contains(f::utf8String)) << types->join(u' ').toStdString();
        ASSERT_EQ(string.status, ReadStatus::ok);
        EXPECT_EQ(string.text, QString::fromUtf8(text));
    }
    {
        // Of the five lines only the two file URLs count. The comment, the http address and the
        // line that is no URI are skipped without spoiling the list, and %20 becomes the space in
        // "b c.mov".
        const QByteArray list =
            "# copied from a test\r\n\r\nfile:///tmp/a.txt\r\nhttp://example.com/b.png\r\n"
            "not a uri at all\r\nfile:///tmp/b%20c.mov\r\n";
        auto xclip = startXclip(pasteboard, temporaryFile(QStringLiteral("list.uri"), list), f::uriList);
        const auto files = read([](PasteboardReading& r) { return r.fileURLs(); });
        EXPECT_EQ(files, (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/a.txt")),
                                      QUrl::fromLocalFile(QStringLiteral("/tmp/b c.mov"))}));
    }
    {
        // The round trip is compared in its encoded form, so the test does not hang on exact
        // equality of floating-point components.
        const QByteArray color = f::xColorFromColor({0.2, 0.4, 0.6, 1.0});
        auto xclip = startXclip(pasteboard, temporaryFile(QStringLiteral("color.bin"), color), f::color);
        const auto read8 = read([](PasteboardReading& r) { return r.color(); });
        ASSERT_TRUE(read8);
        EXPECT_EQ(f::xColorFromColor(*read8), color);
    }
    {
        // The image has to arrive as the very bytes that were offered, not decoded and encoded
        // again, so the PNG is compared byte for byte.
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, "PNG"));
        auto xclip = startXclip(pasteboard, temporaryFile(QStringLiteral("image.png"), png), f::png);
        const auto [types, data] = read([](PasteboardReading& r) {
            return std::pair{r.types(), r.data(f::png, 10'000'000)};
        });
        ASSERT_TRUE(types);
        EXPECT_TRUE(types->contains(f::png));
        EXPECT_EQ(data.bytes, png);
    }
}

TEST_F(X11PasteboardTest, TypesAreTheTargetsAsOffered) {
    const qint64 before = pasteboard.changeCount();
    auto owner = startClipboardOwner({QStringLiteral("text/plain;charset=utf-8:=secret"),
                                      QStringLiteral("UTF8_STRING:=secret"),
                                      QStringLiteral("x-kde-passwordManagerHint:=secret")});
    waitForChange(before);
    const auto types = read([](PasteboardReading& r) { return r.types(); });
    // The list keeps the owner's order and includes TARGETS and TIMESTAMP, which describe the
    // selection and are not content. The password manager's hint is passed on like any other name;
    // acting on it is left to whoever reads the types.
    EXPECT_EQ(types, (QStringList{QStringLiteral("TARGETS"), QStringLiteral("TIMESTAMP"), f::plainTextUtf8,
                                  f::utf8String, QStringLiteral("x-kde-passwordManagerHint")}));
}

TEST_F(X11PasteboardTest, HostileTargetListsEndWithinTheDeadline) {
    // Whatever the list, the session goes on to read the text before its deadline: a list that took
    // longer than the deadline to check would leave the text read timed out.
    const struct {
        const char* name;
        QStringList arguments;
        std::optional<qsizetype> types; // how many types come back, or no list at all
    } cases[] = {
        {"eighty thousand targets", {"--many-targets", "80000"}, std::nullopt},
        {"twenty thousand targets", {"--many-targets", "20000"}, std::nullopt},
        {"more distinct targets than any real owner", {"--many-targets", "1200"}, std::nullopt},
        {"many targets, but not too many", {"--many-targets", "900"}, 903},
        {"a short list repeated thousands of times", {"--repeat-targets", "3000"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 before = pasteboard.changeCount();
        auto owner = startClipboardOwner(c.arguments + QStringList{QStringLiteral("UTF8_STRING:=the text")});
        waitForChange(before);
        QElapsedTimer elapsed;
        elapsed.start();
        const auto [types, text] = read([](PasteboardReading& r) {
            return std::pair{r.types(), r.string(100)};
        });
        // The time is printed only for comparison. What enforces the deadline is the status of the
        // text, read in the same session after the list.
        std::printf("[ measure  ] %s: types and text read in %lld ms\n", c.name,
                    static_cast<long long>(elapsed.elapsed()));
        ASSERT_EQ(types.has_value(), c.types.has_value());
        if (types) {
            EXPECT_EQ(types->size(), *c.types);
            EXPECT_EQ(types->mid(0, 3),
                      (QStringList{QStringLiteral("TARGETS"), QStringLiteral("TIMESTAMP"), f::utf8String}));
        }
        // Checked for the refused lists too: a session that returned no types can still read a
        // format asked for by name.
        EXPECT_EQ(text.status, ReadStatus::ok);
    }
}

TEST_F(X11PasteboardTest, HostileFileListsEndWithinTheDeadline) {
    // Builds a list of count file URLs, each ended by CRLF as the format demands. For 200,000
    // files this comes to about 7.7 million bytes, less than half the size of the second case, so
    // the first case is about the number of files and the second about sheer size.
    const auto listOf = [](int count) {
        QByteArray list;
        for (int i = 0; i < count; ++i)
            list += "file:///home/me/photos/IMG_" + QByteArray::number(i) + ".jpg\r\n";
        return list;
    };
    const struct {
        const char* name;
        QByteArray list;
        // A refused list and an empty one both count as 0 here, because the check below turns a
        // missing list into an empty one.
        qsizetype files; // 0: no list of files
    } cases[] = {
        {"two hundred thousand files", listOf(200'000), 0},
        {"more bytes than any list of files needs", QByteArray(17'000'000, '#'), 0},
        {"ended by a NUL byte, with more after it", listOf(2) + QByteArray(1, '\0') + listOf(5), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 before = pasteboard.changeCount();
        auto owner = startClipboardOwner(
            {QStringLiteral("text/uri-list=") + temporaryFile(QStringLiteral("list"), c.list),
             QStringLiteral("UTF8_STRING:=the text")});
        waitForChange(before);
        // These lists take longer to transfer than the other tests' data, so the session gets 5 s
        // in place of the default 2 s, shared by both reads.
        const auto [files, text] = read(
            [](PasteboardReading& r) {
                return std::pair{r.fileURLs(), r.string(100)};
            },
            5s);
        EXPECT_EQ(files.value_or(QList<QUrl>{}).size(), c.files);
        EXPECT_EQ(text.status, ReadStatus::ok) << "the text is still read before the deadline";
    }
}

TEST_F(X11PasteboardTest, ACopyBetweenTheTypesAndTheDataIsNoticed) {
    const struct {
        const char* name;
        QStringList arguments;
        bool stillCurrent;
    } cases[] = {
        // Its notice comes after the data, before the read is confirmed.
        {"the owner copies anew right after answering", {"--renew-after", "UTF8_STRING"}, false},
        {"the owner quits once it has answered", {"--exit-after", "UTF8_STRING"}, true},
        // Read through the same connection as the case before: its notices are no news to this read.
        {"the same owner throughout", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 before = pasteboard.changeCount();
        auto owner = startClipboardOwner(c.arguments + QStringList{QStringLiteral("UTF8_STRING:=text")});
        waitForChange(before);
        const auto [types, text, current] = read([](PasteboardReading& r) {
            auto types = r.types();
            auto text = r.string(100);
            return std::tuple{types, text, r.stillCurrent()};
        });
        EXPECT_TRUE(types);
        EXPECT_EQ(text.text, QStringLiteral("text"));
        EXPECT_EQ(current, c.stillCurrent);
    }
}

TEST_F(X11PasteboardTest, ANewOwnerIsAskedForItsTypesAtOnceAndTheReadTakesTheAnswer) {
    // The owner before never answers: its unanswered TARGETS must not hold up the next owner's. The
    // next owner comes once the hung one has been asked.
    auto hung = startClipboardOwner({QStringLiteral("--never-answer"), QStringLiteral("--log-requests"),
                                     QStringLiteral("UTF8_STRING:=hung")});
    EXPECT_TRUE(hung->waitForOutput("request TARGETS")) << hung->output().toStdString();
    auto owner =
        startClipboardOwner({QStringLiteral("--log-requests"), QStringLiteral("UTF8_STRING:=words")});
    // The main loop does not run here, so Qt has not passed the notice on: the reading thread asks of
    // its own accord, and for nothing but the types.
    EXPECT_TRUE(owner->waitForOutput("request TARGETS")) << owner->output().toStdString();
    EXPECT_FALSE(owner->output().contains("request UTF8_STRING")) << owner->output().toStdString();

    // Well within the hung owner's wait (a second): the read is not held up by it.
    const auto [types, text] = read(
        [](PasteboardReading& r) {
            return std::pair{r.types(), r.string(100)};
        },
        500ms);
    EXPECT_EQ(types, (QStringList{QStringLiteral("TARGETS"), QStringLiteral("TIMESTAMP"), f::utf8String}));
    EXPECT_EQ(text.text, QStringLiteral("words"));
    // Questions meant for it: one asked for an earlier owner reaches it too when it took the clipboard
    // before that question was sent (the server passes it on to whoever owns the clipboard then), and
    // it refuses it for its time (seen once under ThreadSanitizer, with a previous test's owner).
    EXPECT_EQ(requestedTargets(owner->terminate(), RefusedRequests::leftOut).count(QStringLiteral("TARGETS")),
              1)
        << "the read asked for the types again";
}

// Counts the requests for TARGETS that reach our own clipboard (Qt's connection) from anyone.
class TargetsRequestsToUs final : public QAbstractNativeEventFilter {
  public:
    TargetsRequestsToUs() {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t* c = x11->connection();
        Owned reply{xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 7, "TARGETS"), nullptr)};
        m_targets = reply ? reply->atom : XCB_NONE;
        qGuiApp->installNativeEventFilter(this);
    }
    ~TargetsRequestsToUs() override { qGuiApp->removeNativeEventFilter(this); }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if (type == "xcb_generic_event_t" && (event->response_type & ~0x80) == XCB_SELECTION_REQUEST &&
            reinterpret_cast<const xcb_selection_request_event_t*>(event)->target == m_targets)
            ++count;
        return false;
    }
    int count = 0;

  private:
    struct FreeReply {
        void operator()(void* p) const { std::free(p); }
    };
    using Owned = std::unique_ptr<xcb_intern_atom_reply_t, FreeReply>;
    xcb_atom_t m_targets = XCB_NONE;
};

TEST_F(X11PasteboardTest, OurOwnWritesAreNotAskedForTheirTypes) {
    TargetsRequestsToUs requests;
    const qint64 before = pasteboard.changeCount();
    pasteboard.writeText(QStringLiteral("ours"));
    EXPECT_EQ(pasteboard.changeCount(), before + 1);
    // Long enough for the server's notice of our ownership to reach every connection, ours included.
    spinEventLoop(300ms);
    EXPECT_EQ(requests.count, 0) << "our own write started a read";

    // A read does ask (so the count above could see one).
    EXPECT_TRUE(read([](PasteboardReading& r) { return r.types(); }));
    EXPECT_EQ(requests.count, 1);
}

TEST_F(X11PasteboardTest, TheReaderAsksOnlyForWhatTheOwnerLists) {
    const qint64 before = pasteboard.changeCount();
    auto owner =
        startClipboardOwner({QStringLiteral("--log-requests"), QStringLiteral("UTF8_STRING:=plain words"),
                             QStringLiteral("text/plain:=plain words")});
    waitForChange(before);
    MimeDatabaseFileTypeLookup fileTypes;
    ClipboardReader reader(fileTypes);
    const auto clip = read([&](PasteboardReading& r) { return reader.read(r, std::nullopt); });
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->content, QStringLiteral("plain words"));
    EXPECT_EQ(requestedTargets(owner->terminate()), (QStringList{QStringLiteral("TARGETS"), f::utf8String}));
}

// Neither string is a real image, so the pasteboard must hand the bytes on without looking into
// them. The callback is only promised at first: listing the types and reading the PNG leave made
// at 0, and the first request for the TIFF raises it to 1.
TEST_F(X11PasteboardTest, ThePastedImagesTiffIsMadeOnlyWhenAProgramAsksForIt) {
    const QByteArray png("png bytes");
    std::atomic<int> made = 0;
    pasteboard.writeImage(
        png,
        [&] {
            ++made;
            return QByteArray("tiff bytes");
        },
        std::nullopt);
    const auto types = read([](PasteboardReading& r) { return r.types(); });
    ASSERT_TRUE(types);
    EXPECT_TRUE(types->contains(f::tiff)) << "offered before it is made";
    EXPECT_EQ(read([](PasteboardReading& r) { return r.data(f::png, 1000).bytes; }), png);
    EXPECT_EQ(made, 0) << "nobody asked for the TIFF form yet";
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(read([](PasteboardReading& r) { return r.data(f::tiff, 1000).bytes; }), "tiff bytes");
    EXPECT_EQ(made, 1) << "made once, then kept";
}

TEST_F(X11PasteboardTest, FilesCopiedInAFileManagerPasteBackIntoIt) {
    // PCManFM ends its lists with a NUL byte; the files read from them, written back as a paste
    // writes them, are pasted by it as copies of both files.
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("copy-source"));
    const QString target = dir.filePath(QStringLiteral("paste-target"));
    ASSERT_TRUE(QDir().mkpath(source) && QDir().mkpath(target));
    const QStringList names{QStringLiteral("movie.mp4"), QStringLiteral("report.pdf")};
    for (const QString& name : names) {
        QFile file(source + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(name.toUtf8());
    }
    // Gives back success instead of asserting, since gtest's ASSERT macros return without a value
    // and so cannot stand in a lambda that returns one.
    const auto xdotool = [](const QStringList& arguments) {
        return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
    };
    // Returns once the window titled exactly like the folder is active, because the keys sent next
    // go to whichever window has the focus. The caller must keep the process: destroying it would
    // end the file manager.
    const auto showFolder = [&](const QString& folder) {
        // A home of its own, so that the file manager runs with its defaults; the second folder opens
        // as a window of the same process.
        auto process = std::make_unique<TestProcess>(
            QStringLiteral("env"),
            QStringList{QStringLiteral("HOME=") + dir.filePath(QStringLiteral("home")),
                        QStringLiteral("pcmanfm"), folder},
            QProcess::SeparateChannels);
        EXPECT_TRUE(
            xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                     QStringLiteral("--name"), QStringLiteral("^") + QFileInfo(folder).fileName() + u'$',
                     QStringLiteral("windowactivate"), QStringLiteral("--sync")}));
        QThread::msleep(500); // the folder listed
        return process;
    };
    // --clearmodifiers lifts modifiers that are still held while the combination is sent, so a
    // leftover Shift cannot turn Ctrl+V into another shortcut.
    const auto keys = [&](const QString& combination) {
        return xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), combination});
    };

    auto fileManager = showFolder(source);
    // Taken before the copy, since the count may rise as soon as Ctrl+C is handled.
    const qint64 before = pasteboard.changeCount();
    keys(QStringLiteral("ctrl+a"));
    keys(QStringLiteral("ctrl+c"));
    waitForChange(before);
    MimeDatabaseFileTypeLookup fileTypes;
    ClipboardReader reader(fileTypes);
    const auto clip = read([&](PasteboardReading& r) { return reader.read(r, std::nullopt); });
    ASSERT_TRUE(clip && clip->fileURLs);
    EXPECT_EQ(*clip->fileURLs, (QList<QUrl>{QUrl::fromLocalFile(source + u'/' + names[0]),
                                            QUrl::fromLocalFile(source + u'/' + names[1])}));

    // From here this process owns the clipboard, and the file manager can only be answered while
    // the main thread runs its event loop. xdotool and the sleep in showFolder block it, so the
    // requests are served in the spinUntil below.
    pasteboard.writeFileURLs(*clip->fileURLs);
    auto secondWindow = showFolder(target);
    keys(QStringLiteral("ctrl+v"));
    // The main thread answers the file manager's requests meanwhile.
    EXPECT_TRUE(spinUntil(
        [&] { return QFile::exists(target + u'/' + names[0]) && QFile::exists(target + u'/' + names[1]); },
        10s))
        << QDir(target).entryList(QDir::Files).join(u' ').toStdString();
}

TEST_F(X11PasteboardTest, LargeTransfersAreReadWholeOrAbandonedAtTheLimit) {
    const QByteArray threeMegabytes(3'000'000, 'p');
    const QString file = temporaryFile(QStringLiteral("large.bin"), threeMegabytes);
    const QString chunk = QStringLiteral("65536");
    // Each case reads the same format with its own limit. The limit itself is allowed: 3,000,000
    // bytes pass at 3,000,000 and fail at 2,999,999.
    const struct {
        const char* name;
        QStringList arguments;
        qint64 limit;
        ReadStatus status;
        qint64 mostSent; // what the owner may have sent before the read gave up
    } cases[] = {
        {"INCR, under the limit",
         {"--incr-chunk", chunk, "image/png=" + file},
         10'000'000,
         ReadStatus::ok,
         3'000'000},
        {"INCR, exactly the limit",
         {"--incr-chunk", chunk, "image/png=" + file},
         3'000'000,
         ReadStatus::ok,
         3'000'000},
        // clipboard_owner announces the true size as INCR's lower bound: refused before any chunk.
        {"INCR, size announced over the limit",
         {"--incr-chunk", chunk, "image/png=" + file},
         1'000'000,
         ReadStatus::tooLarge,
         0},
        {"INCR, endless",
         {"--incr-chunk", chunk, "--endless", "image/png"},
         1'000'000,
         ReadStatus::tooLarge,
         1'000'000 + 2 * 65536},
        {"one property, under the limit", {"image/png=" + file}, 10'000'000, ReadStatus::ok, 3'000'000},
        {"one property, over the limit", {"image/png=" + file}, 2'999'999, ReadStatus::tooLarge, 3'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const qint64 before = pasteboard.changeCount();
        auto owner = startClipboardOwner(c.arguments + QStringList{QStringLiteral("UTF8_STRING:=the text")});
        waitForChange(before);
        const auto [data, text] = read([&](PasteboardReading& r) {
            return std::pair{r.data(f::png, c.limit), r.string(100)};
        });
        EXPECT_EQ(data.status, c.status);
        if (c.status == ReadStatus::ok) {
            EXPECT_EQ(data.bytes, threeMegabytes);
        }
        EXPECT_EQ(text.text, QStringLiteral("the text"))
            << "the session reads on after a transfer it gave up";
        const QByteArray output = owner->terminate();
        // The owner ends its output with "sent " and a total over all its answers. The text read
        // afterwards is part of that total, hence the 8 taken off: where the size was refused in
        // advance, 8 were sent and 0 remain.
        const qint64 sent = output.mid(output.indexOf("sent ") + 5).trimmed().toLongLong();
        EXPECT_LE(sent - 8, c.mostSent) << output.toStdString(); // the 8 bytes of "the text"
    }
}

TEST_F(X11PasteboardTest, AnOwnerThatNeverAnswersNeverBlocksTheMainThread) {
    // A stopped process keeps its connection to the server and so stays the owner, but it answers
    // nothing. It may be stopped only after it has taken the clipboard, or the read would meet the
    // owner before it.
    const auto stoppedXclip = [&] {
        auto xclip = startXclip(pasteboard, temporaryFile(QStringLiteral("hung.txt"), "hung"));
        ::kill(pid_t(xclip->pid()), SIGSTOP);
        return xclip;
    };
    const auto silentOwner = [&] {
        const qint64 before = pasteboard.changeCount();
        auto owner =
            startClipboardOwner({QStringLiteral("--never-answer"), QStringLiteral("UTF8_STRING:=x")});
        waitForChange(before);
        return owner;
    };
    // The two lambdas have different types; std::function lets one table hold both. Each owner is
    // started only when its turn comes, as a second one would take the clipboard from the first.
    const std::pair<const char*, std::function<std::unique_ptr<TestProcess>()>> owners[] = {
        {"xclip stopped with SIGSTOP", stoppedXclip}, {"clipboard_owner --never-answer", silentOwner}};
    for (const auto& [name, start] : owners) {
        SCOPED_TRACE(name);
        auto owner = start();

        // A timer of the main thread counts its ticks while the worker is inside the read: the main
        // loop must run meanwhile (it answers for our own clips, and the application's timers run on
        // it). Its longest gap between ticks is printed for people to compare, not checked.
        std::atomic<bool> reading = false;
        int ticksWhileReading = 0;
        QElapsedTimer sinceTick;
        qint64 longestGap = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            ticksWhileReading += reading ? 1 : 0;
            longestGap = std::max(longestGap, sinceTick.restart());
        });
        // The ticker cannot fire before the event loop runs inside read(), so sinceTick is already
        // started when the first tick restarts it.
        ticker.start(5);
        sinceTick.start();
        const auto [types, text, files] = read(
            [&reading](PasteboardReading& r) {
                reading = true;
                // Braces evaluate their elements from left to right, so types() meets the silent
                // owner first and uses up the 1 s. The other two must then give up at once and not
                // wait a second of their own each.
                auto result = std::tuple{r.types(), r.string(1000), r.fileURLs()};
                reading = false;
                return result;
            },
            1s);
        // The stretch from the last tick to the end of the read has no tick to close it, so it is
        // added by hand.
        longestGap = std::max(longestGap, sinceTick.elapsed());
        ticker.stop();

        EXPECT_FALSE(types.has_value());
        // The status tells an owner that did not answer from a clipboard without an owner, which
        // reads as absent. The missing types look the same in both cases.
        EXPECT_EQ(text.status, ReadStatus::timedOut);
        EXPECT_FALSE(files.has_value());
        // About 200 ticks would fit into the second, but a busy machine may deliver far fewer, so
        // one is enough to show that the loop ran.
        EXPECT_GT(ticksWhileReading, 0) << "the main loop stood still while the read waited";
        std::printf("[ measure  ] %s: %d ticks of a 5 ms timer while the read waited out its 1 s "
                    "deadline; the main thread's longest stall: %lld ms\n",
                    name, ticksWhileReading, static_cast<long long>(longestGap));

        // The next copy is read as usual.
        auto next = startXclip(pasteboard, temporaryFile(QStringLiteral("next.txt"), "next"));
        // A new session with a full deadline: the one that timed out must not leave the connection
        // stuck, or its late answers mixed into this read.
        EXPECT_EQ(read([](PasteboardReading& r) { return r.string(100); }).text, QStringLiteral("next"));
    }
}

TEST_F(X11PasteboardTest, NoOwnerMeansNoTypesAndNothingToRead) {
    // Whoever owns the clipboard now, an owner that quits leaves none.
    auto xclip = startXclip(pasteboard, temporaryFile(QStringLiteral("gone.txt"), "gone"));
    // Has to be taken once xclip's own copy is counted; otherwise that change could end the wait
    // below while xclip still owned the clipboard.
    const qint64 before = pasteboard.changeCount();
    xclip.reset();
    EXPECT_TRUE(spinUntil([&] { return pasteboard.changeCount() != before; }));
    // Without an owner both reads end with a definite answer, absent for the text, and not by
    // running into the deadline.
    const auto [types, text] = read([](PasteboardReading& r) { return std::pair{r.types(), r.string(100)}; });
    EXPECT_FALSE(types.has_value());
    EXPECT_EQ(text.status, ReadStatus::absent);
}

} // namespace
