// Capture on a real X server: real clipboard clients copy, the probe runs the real backend, the
// preferences, the store and the monitor, and reports what reached the stack.

#include "E2eSupport.h"
#include "capture/CaptureFixtures.h"
#include "support/ClipboardOwnerLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// Shared setup for the capture tests. Each test starts the probe itself, copies something, then
// reads the resulting clip lines in order. Member order matters: lines holds a reference to probe,
// so it is declared after it and destroyed before it, and home outlives both the probe and the
// programs that desktop started.
class CaptureEndToEndTest : public ::testing::Test {
  protected:
    PrivateHome home;
    Desktop desktop;
    QProcess probe;
    std::unique_ptr<LineReader> lines;
    QTemporaryDir files;
    // Makes each check text of a test distinct, so that an older one reported again is not
    // mistaken for the one awaited.
    int sentinels = 0;

    // Leaves the probe stopped, so that a test can first put something on the clipboard or replace
    // these preferences.
    void SetUp() override {
        // Copies from the Zenity window are never captured.
        home.writePreferences(R"({"excludedBundleIdentifiers": ["Zenity"]})");
        // The instance name (editor) differs from the class (Xmessage) on purpose: the tests
        // expect the class as source, so reporting the instance name would fail them.
        ASSERT_TRUE(desktop.openActiveWindow(
            QStringLiteral("xmessage"),
            {QStringLiteral("-name"), QStringLiteral("editor"), QStringLiteral("source window")},
            QStringLiteral("Xmessage")));
    }

    // Call it after the preferences are written and before any copy that should be reported.
    // Standard error is forwarded to the test's own, which leaves standard output to the lines
    // that LineReader parses.
    void startProbe() {
        probe.setProcessEnvironment(home.environment());
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.start(QStringLiteral(CAPTURE_PROBE_PATH), {});
        lines = std::make_unique<LineReader>(probe);
        ASSERT_EQ(lines->next(10000), QByteArray("ready"));
    }

    // Runs before the members are destroyed, so the probe ends while its home and the clipboard
    // owners still exist. If it takes longer than five seconds, the QProcess destructor kills it.
    void TearDown() override {
        if (probe.state() != QProcess::NotRunning) {
            probe.closeWriteChannel();
            probe.terminate();
            probe.waitForFinished(5000);
        }
    }

    // Gives nothing in three cases: no line in time, the probe has ended, or the line is not a
    // clip line. Such a line is consumed all the same, so unexpected output from the probe fails
    // the waiting test instead of being skipped.
    std::optional<QJsonObject> nextClip(int timeoutMs = 5000) {
        const std::optional<QByteArray> line = lines->next(timeoutMs);
        if (!line)
            return std::nullopt;
        const std::optional<ReportedClip> reported = parseClipLine(*line);
        if (!reported)
            return std::nullopt;
        return reported->clip;
    }

    // A copy that must give no clip: the next new clip must be a known text copied after it. (A read
    // that starts just after the next copy took over reads that copy, so an earlier sentinel may be
    // reported again, refreshed; that is not a capture of the refused copy.)
    void expectNothingCaptured(const char* what) {
        const QString sentinel = QStringLiteral("sentinel %1").arg(++sentinels);
        desktop.copyWithXclip(sentinel.toUtf8());
        // Ends at the awaited text, at a foreign text or when nextClip runs out of time. While
        // waiting for "sentinel 2", a repeated "sentinel 1" is passed over, but "copied in an
        // excluded application" fails the test.
        for (;;) {
            const std::optional<QJsonObject> clip = nextClip();
            ASSERT_TRUE(clip) << what;
            const QString content = clip->value("content").toString();
            if (content == sentinel)
                return;
            // Relies on no refused copy starting with this prefix; one that did would be passed
            // over as an old check text.
            ASSERT_TRUE(content.startsWith(QStringLiteral("sentinel ")))
                << what << " was captured: " << content.toStdString();
        }
    }

    // One xdotool run per key, each finished before the next starts, so the keys arrive in order.
    // They go to whichever window has the focus, so activate the right one first.
    static void keys(const QStringList& keys) {
        for (const QString& key : keys)
            Desktop::run(QStringLiteral("xdotool"),
                         {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), key});
    }
    static void type(const QString& text) {
        Desktop::run(QStringLiteral("xdotool"),
                     {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), text});
    }

    // Returns the full path. The file is closed on return, so its bytes are on disk before another
    // program is told to open it.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        QFile file(files.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return file.fileName();
    }
};

TEST_F(CaptureEndToEndTest, TextKindsWithTheirSourceApplication) {
    // No clip is expected for this text. If the probe reported it, the first case below would read
    // it and fail on the content.
    desktop.copyWithXclip("there before the start");
    QCoreApplication::processEvents();
    startProbe();

    struct Case {
        QByteArray text;
        const char* kind;
    };
    const Case cases[] = {
        {"   indented text", "text"},
        {"https://example.com/page?q=1", "url"},
        {"someone@example.org", "email"},
        {"#A1B2C3", "color"},
    };
    // Each clip is awaited before the next copy is made, so a slow read cannot pick up the text of
    // the following case.
    for (const Case& c : cases) {
        desktop.copyWithXclip(c.text);
        const std::optional<QJsonObject> clip = nextClip();
        ASSERT_TRUE(clip) << c.text.constData();
        EXPECT_EQ(clip->value("content").toString().toUtf8(), c.text); // not trimmed
        EXPECT_EQ(clip->value("kind").toString(), QString::fromLatin1(c.kind));
        EXPECT_EQ(clip->value("sourceBundleIdentifier").toString(), QStringLiteral("Xmessage"));
        EXPECT_EQ(clip->value("sourceApplicationName").toString(), QStringLiteral("Xmessage"));
        EXPECT_FALSE(clip->value("isPinned").toBool());
    }
}

TEST_F(CaptureEndToEndTest, ColoursImagesAndFiles) {
    startProbe();

    // Four 16-bit channels in the machine's byte order: red, green, blue, alpha. FFFF, 8080 and
    // 0000 become FF, 80 and 00, hence #FF8000; the opaque alpha does not show in the text.
    QByteArray xColor(8, '\0');
    const quint16 rgba[] = {0xFFFF, 0x8080, 0x0000, 0xFFFF};
    std::memcpy(xColor.data(), rgba, sizeof rgba);
    // The colour goes through a file because its bytes include NUL, which a command-line argument
    // cannot carry. The text offered beside it checks that the colour wins over "orange".
    desktop.copyWithOwner(
        {QStringLiteral("application/x-color=") + writeFile(QStringLiteral("color"), xColor),
         QStringLiteral("text/plain;charset=utf-8:=orange")});
    std::optional<QJsonObject> clip = nextClip();
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->value("kind").toString(), QStringLiteral("color"));
    EXPECT_EQ(clip->value("content").toString(), QStringLiteral("#FF8000"));

    // Width and height differ, so swapping them would show in the content. A PNG has to come
    // through byte for byte.
    const QByteArray png = encodedImage(40, 30, "png");
    desktop.copyWithXclip(png, QStringLiteral("image/png"));
    clip = nextClip();
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->value("kind").toString(), QStringLiteral("image"));
    EXPECT_EQ(clip->value("content").toString(), QStringLiteral("Image 40\u00d730"));
    EXPECT_EQ(QByteArray::fromBase64(clip->value("imageData").toString().toLatin1()), png);

    desktop.copyWithXclip(encodedImage(20, 10, "tiff"), QStringLiteral("image/tiff"));
    clip = nextClip();
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->value("content").toString(), QStringLiteral("Image 20\u00d710"));
    // A TIFF has to be stored as PNG: decoding is forced to that format, so any other encoding
    // gives a null image and a wrong size.
    const QImage decoded =
        QImage::fromData(QByteArray::fromBase64(clip->value("imageData").toString().toLatin1()), "PNG");
    EXPECT_EQ(decoded.size(), QSize(20, 10));

    struct FilesCase {
        QByteArray uriList;
        const char* kind;
        const char* content;
    };
    // The first file decides the kind: clip.mov before a text and a PDF gives video, while
    // report.pdf before a film and a picture gives file. In the second list the comment, the blank
    // line and the http address must be dropped and %20 decoded, which leaves three files.
    const FilesCase fileCases[] = {
        {"file:///home/me/clip.mov\r\nfile:///home/me/a.txt\r\nfile:///home/me/b.pdf\r\n", "video",
         "clip.mov, a.txt, b.pdf"},
        {"# "
         "comment\r\nfile:///home/me/photo.png\r\n\r\nhttp://example.com/x\r\nfile:///home/me/"
         "My%20Notes.txt\r\n"
         "file:///home/me/c.odt\r\n",
         "image", "photo.png, My Notes.txt, c.odt"},
        {"file:///home/me/report.pdf\r\nfile:///home/me/clip.mov\r\nfile:///home/me/photo.png\r\n", "file",
         "report.pdf, clip.mov, photo.png"},
    };
    for (const FilesCase& c : fileCases) {
        desktop.copyWithXclip(c.uriList, QStringLiteral("text/uri-list"));
        clip = nextClip();
        ASSERT_TRUE(clip) << c.content;
        EXPECT_EQ(clip->value("kind").toString(), QString::fromLatin1(c.kind));
        EXPECT_EQ(clip->value("content").toString(), QString::fromUtf8(c.content));
        EXPECT_EQ(clip->value("fileURLs").toArray().size(), 3);
        // Holds for photo.png too: a copied picture file is of kind image but carries no image
        // data, only its URL.
        EXPECT_FALSE(clip->contains("imageData"));
    }
}

TEST_F(CaptureEndToEndTest, RefusedCopiesGiveNoClip) {
    startProbe();

    desktop.copyWithXclip(QByteArray());
    expectNothingCaptured("an empty string");

    // What the owner of a refused copy was asked for, once the next copy has made it quit: the list of
    // its types at most, never the secret itself.
    const auto requestsTo = [](QProcess* owner) {
        // Call this after expectNothingCaptured, whose copy takes the clipboard away and so makes
        // the owner quit. Before that, the wait would run its full five seconds.
        owner->waitForFinished(5000);
        QStringList targets = requestedTargets(owner->readAllStandardOutput());
        targets.removeAll(QStringLiteral("TARGETS"));
        return targets;
    };

    // Only TARGETS is discounted afterwards, so the refusal must rest on the hint's presence in
    // the list; even asking for the hint's value would fail the test.
    QProcess* passwordManager = desktop.copyWithOwner({QStringLiteral("--log-requests"),
                                                       QStringLiteral("text/plain;charset=utf-8:=hunter2"),
                                                       QStringLiteral("x-kde-passwordManagerHint:=secret")});
    expectNothingCaptured("a password manager's copy");
    EXPECT_EQ(requestsTo(passwordManager), QStringList{});

    // The excluded window must be active before the copy. The clipboard owner is a separate
    // program, so the exclusion can only come from the window in front.
    ASSERT_TRUE(desktop.openActiveWindow(QStringLiteral("zenity"),
                                         {QStringLiteral("--entry"), QStringLiteral("--text=excluded")},
                                         QStringLiteral("Zenity")));
    QProcess* excluded = desktop.copyWithOwner(
        {QStringLiteral("--log-requests"), QStringLiteral("UTF8_STRING:=copied in an excluded application")});
    // The probe's looks at it while the excluded window is in front; then back to a window that is not
    // excluded before the check copy, which must be captured.
    waitPollPeriods(2);
    ASSERT_TRUE(Desktop::activate(QStringLiteral("Xmessage")));
    expectNothingCaptured("a copy in an excluded application");
    EXPECT_EQ(requestsTo(excluded), QStringList{});
}

TEST_F(CaptureEndToEndTest, TextCopiedInAGtkEditorKeepsItsLineEnds) {
    // GTK serves its text/plain targets with CRLF line ends and UTF8_STRING as typed.
    home.writePreferences("{}");
    startProbe();
    ASSERT_TRUE(
        desktop.openActiveWindow(QStringLiteral("zenity"),
                                 {QStringLiteral("--text-info"), QStringLiteral("--editable"),
                                  QStringLiteral("--filename=/dev/null"), QStringLiteral("--title=Notes")},
                                 QStringLiteral("Zenity")));
    type(QStringLiteral("first line"));
    keys({QStringLiteral("Return")});
    type(QStringLiteral("second line"));
    keys({QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")});

    const std::optional<QJsonObject> clip = nextClip();
    ASSERT_TRUE(clip);
    // A bare \n shows that the text came through as typed; the CRLF form would give "first
    // line\r\nsecond line".
    EXPECT_EQ(clip->value("content").toString(), QStringLiteral("first line\nsecond line"));
    EXPECT_EQ(clip->value("sourceBundleIdentifier").toString(), QStringLiteral("Zenity"));
}

TEST_F(CaptureEndToEndTest, FilesCopiedInAFileManagerKeepTheirPaths) {
    // PCManFM ends its lists of files with a NUL byte.
    const QString folder = files.filePath(QStringLiteral("copied from"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Each file holds just its own name as text, so the kind video expected below cannot come from
    // real film data.
    for (const char* name : {"movie.mp4", "report.pdf"}) {
        QFile file(folder + u'/' + QString::fromLatin1(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(name);
    }
    startProbe();
    // A home of its own, so that the file manager's settings are its defaults.
    ASSERT_TRUE(desktop.openActiveWindow(
        QStringLiteral("env"),
        {QStringLiteral("HOME=") + files.filePath(QStringLiteral("home")), QStringLiteral("pcmanfm"), folder},
        QStringLiteral("Pcmanfm")));
    QThread::msleep(500); // the folder listed
    keys({QStringLiteral("ctrl+a"), QStringLiteral("ctrl+c")});

    const std::optional<QJsonObject> clip = nextClip();
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->value("kind").toString(), QStringLiteral("video"));
    EXPECT_EQ(clip->value("content").toString(), QStringLiteral("movie.mp4, report.pdf"));
    // The folder name contains a space, so the expected URLs hold %20. Comparing them whole also
    // catches a NUL left on the last path.
    EXPECT_EQ(clip->value("fileURLs").toArray(),
              (QJsonArray{
                  QUrl::fromLocalFile(folder + QStringLiteral("/movie.mp4")).toString(QUrl::FullyEncoded),
                  QUrl::fromLocalFile(folder + QStringLiteral("/report.pdf")).toString(QUrl::FullyEncoded)}));
}

} // namespace
