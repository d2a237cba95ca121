#include "CaptureFixtures.h"

#include "capture/ClipboardImage.h"
#include "capture/ClipboardReader.h"
#include "capture/SensitiveClipboardPolicy.h"
#include "platform/ClipboardFormats.h"
#include "platform/MimeDatabaseFileTypeLookup.h"
#include "platform/fake/FakePasteboard.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// A session whose owner lists `listed` (or no list), answers from `contents`, records every type asked
// for, and may have lost the clipboard to another copy by the end.
class ScriptedReading final : public PasteboardReading {
  public:
    std::optional<QStringList> listed;
    FakePasteboard::Contents contents;
    bool replacedMeanwhile = false;
    // Answers in a buffer of its own with room to spare, as a transfer that grew chunk by chunk leaves
    // it, instead of one shared with `contents`.
    bool grownBuffers = false;
    QStringList asked;

    std::optional<QStringList> types() override { return listed; }
    DataRead data(const QString& type, qint64 maxBytes) override {
        asked.append(type);
        for (const auto& [offered, bytes] : contents) {
            if (offered != type)
                continue;
            if (bytes.size() > maxBytes)
                return {ReadStatus::tooLarge, {}};
            if (!grownBuffers)
                return {ReadStatus::ok, bytes};
            QByteArray grown;
            grown.reserve(bytes.size() * 2);
            grown.append(bytes);
            return {ReadStatus::ok, std::move(grown)};
        }
        return {ReadStatus::absent, {}};
    }
    bool stillCurrent() override { return !replacedMeanwhile; }
};

class ClipboardReaderTest : public ::testing::Test {
  protected:
    FakePasteboard pasteboard;
    MimeDatabaseFileTypeLookup fileTypes;
    // Must stay below fileTypes, which its constructor receives: members are built in the order
    // they are declared.
    ClipboardReader reader{fileTypes};
    const std::optional<SourceApplication> editor =
        SourceApplication{QStringLiteral("org.example.Editor"), QStringLiteral("Editor")};

    // Each call opens a new session on whatever the pasteboard holds, so a test may read the same
    // copy twice. Nothing is returned when the reader finds no usable representation.
    std::optional<Clip> read(const std::optional<SourceApplication>& source) {
        auto session = pasteboard.beginReading(1000ms);
        return reader.read(*session, source);
    }
    std::optional<Clip> read() { return read(editor); }

    // QUrl::fromLocalFile builds the URL without looking at the disk, so the paths in the tests
    // need not exist.
    static QByteArray uriList(const QStringList& paths) {
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls.append(QUrl::fromLocalFile(path));
        return clipboardformat::uriListFromURLs(urls);
    }
};

TEST_F(ClipboardReaderTest, FilesBecomeOneClipKindFromTheFirstFile) {
    struct Case {
        QStringList paths;
        ClipKind kind;
        const char* content;
    };
    // Order decides in mixed lists: photo.png before notes.txt gives an image, while notes.txt
    // before clip.mp4 gives a plain file. The content names every file either way.
    const Case cases[] = {
        {{"/docs/a.pdf", "/docs/b.txt", "/docs/c.odt"}, ClipKind::file, "a.pdf, b.txt, c.odt"},
        {{"/movies/clip.mov"}, ClipKind::video, "clip.mov"},
        {{"/pictures/photo.png", "/docs/notes.txt"}, ClipKind::image, "photo.png, notes.txt"},
        {{"/docs/notes.txt", "/movies/clip.mp4"}, ClipKind::file, "notes.txt, clip.mp4"},
        {{"/docs/no-extension"}, ClipKind::file, "no-extension"},
    };
    for (const Case& c : cases) {
        // The text offered beside the list would show up as the content if the reader preferred it
        // to the files.
        pasteboard.copy(
            {{clipboardformat::uriList, uriList(c.paths)}, {clipboardformat::plainTextUtf8, "ignored"}});
        const std::optional<Clip> clip = read();
        ASSERT_TRUE(clip) << c.content;
        EXPECT_EQ(clip->kind, c.kind) << c.content;
        EXPECT_EQ(clip->content, QString::fromUtf8(c.content));
        ASSERT_TRUE(clip->fileURLs);
        EXPECT_EQ(clip->fileURLs->size(), qsizetype(c.paths.size()));
        EXPECT_FALSE(clip->imageData);
    }
}

TEST_F(ClipboardReaderTest, ColourBeatsImageAndText) {
    // The text is offered first and still loses, so the order of the offer does not matter. Green
    // at 0.5 is 127.5 of 255, expected rounded up to 128, which is 80 in hex; red is FF and blue
    // 00. The alpha of 1 leaves no trace in the content.
    pasteboard.copy({{clipboardformat::plainTextUtf8, "orange"},
                     {clipboardformat::color, clipboardformat::xColorFromColor({1, 0.5, 0, 1})}});
    const std::optional<Clip> clip = read();
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->kind, ClipKind::color);
    EXPECT_EQ(clip->content, QStringLiteral("#FF8000"));

    // A colour of the wrong length is no colour: the text is taken instead.
    pasteboard.copy({{clipboardformat::color, "\x01\x02\x03"}, {clipboardformat::plainTextUtf8, "#abc"}});
    EXPECT_EQ(read()->kind, ClipKind::color);
    // The kind alone would not show which representation was used, since "#abc" is a colour as
    // text too. The content does, and it keeps the short form as typed.
    EXPECT_EQ(read()->content, QStringLiteral("#abc"));
}

TEST_F(ClipboardReaderTest, ImagesAreStoredAsPng) {
    const QByteArray png = encodedImage(64, 48, "png");
    pasteboard.copy({{clipboardformat::png, png}, {clipboardformat::plainTextUtf8, "caption"}});
    std::optional<Clip> clip = read();
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->kind, ClipKind::image);
    // The content is made from the pixel size, with a multiplication sign between the numbers; the
    // caption offered as text is not used.
    EXPECT_EQ(clip->content, QStringLiteral("Image 64\u00d748"));
    EXPECT_EQ(clip->imageData, png); // clean PNG is kept as it came
    EXPECT_FALSE(clip->fileURLs);

    // A TIFF is converted, so its bytes cannot be compared with the input. The PNG signature and
    // the size after decoding are checked instead.
    pasteboard.copy({{clipboardformat::tiff, encodedImage(30, 20, "tiff")}});
    clip = read();
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->content, QStringLiteral("Image 30\u00d720"));
    ASSERT_TRUE(clip->imageData);
    EXPECT_TRUE(clip->imageData->startsWith("\x89PNG"));
    EXPECT_EQ(QImage::fromData(*clip->imageData).size(), QSize(30, 20));
}

// The stack keeps an image's bytes for as long as the clip lives: exactly them, not the room the read
// or the PNG encoder grew them into (a QByteArray doubles as it grows).
TEST_F(ClipboardReaderTest, KeptImageBytesHoldNoSpareRoom) {
    for (const auto& [type, bytes] :
         FakePasteboard::Contents{{clipboardformat::png, encodedImage(300, 200, "png")},
                                  {clipboardformat::tiff, encodedImage(300, 200, "tiff")}}) {
        SCOPED_TRACE(qPrintable(type));
        ScriptedReading session;
        session.contents = {{type, bytes}};
        session.grownBuffers = true;
        const std::optional<Clip> clip = reader.read(session, editor);
        ASSERT_TRUE(clip && clip->imageData);
        EXPECT_EQ(QImage::fromData(*clip->imageData, "png").size(), QSize(300, 200));
        if (type == clipboardformat::png) {
            EXPECT_EQ(*clip->imageData, bytes);
        }
        EXPECT_LE(clip->imageData->capacity(), clip->imageData->size() + 1);
    }
}

TEST_F(ClipboardReaderTest, BadOrOversizedImagesFallThroughToText) {
    // The first has a correct PNG signature and then junk. The third, cut at 60 bytes, keeps its
    // signature and header chunk (8 + 25 = 33 bytes), so its size can be read although the pixels
    // are incomplete. The last is one byte over the limit.
    const QByteArray bad[] = {
        QByteArray("\x89PNG\r\n\x1a\nnot really"),
        pngClaiming(100000, 100000), // ten gigapixels declared in a few bytes
        encodedImage(8, 8, "png").left(60),
        QByteArray(ClipboardReader::maximumImageBytes + 1, 'x'),
    };
    for (const QByteArray& data : bad) {
        pasteboard.copy({{clipboardformat::png, data}, {clipboardformat::plainTextUtf8, "fallback"}});
        const std::optional<Clip> clip = read();
        ASSERT_TRUE(clip);
        EXPECT_EQ(clip->kind, ClipKind::text);
        EXPECT_EQ(clip->content, QStringLiteral("fallback"));
    }
}

TEST_F(ClipboardReaderTest, TheTypeReadPicksTheDecoder) {
    // Bytes of other formats under an image type are not decoded, whatever Qt could make of them.
    const QByteArray foreign[][2] = {
        {"image/png", encodedImage(8, 8, "ppm")},
        {"image/png", QByteArray("/* XPM */\nstatic char *x[] = {\"1 1 1 1\", \"a c #ff0000\", \"a\"};\n")},
        {"image/png", encodedImage(8, 8, "bmp")},
        {"image/tiff", encodedImage(8, 8, "png")},
    };
    // The last row holds a good PNG, which would be taken under image/png; offered as image/tiff
    // it is refused.
    for (const auto& [type, bytes] : foreign) {
        pasteboard.copy({{QString::fromLatin1(type), bytes}, {clipboardformat::plainTextUtf8, "fallback"}});
        EXPECT_EQ(read()->kind, ClipKind::text)
            << type.constData() << " holding " << bytes.left(12).toHex().constData();
    }
}

TEST_F(ClipboardReaderTest, ConversionIsBoundedInPixelsAndTime) {
    // 100 megapixels claimed by a small TIFF: refused from its header, before a pixel is decoded.
    pasteboard.copy(
        {{clipboardformat::tiff, tiffClaiming(10000, 10000)}, {clipboardformat::plainTextUtf8, "text"}});
    EXPECT_EQ(read()->kind, ClipKind::text);
    // Called directly with ten seconds to spare, so that a lack of time cannot be what refuses it.
    EXPECT_FALSE(convertClipboardImage(tiffClaiming(10000, 10000), "tiff", ClipboardReader::maximumImageBytes,
                                       std::chrono::steady_clock::now() + 10s));

    const QByteArray tiff = encodedImage(300, 200, "tiff");
    const auto future = std::chrono::steady_clock::now() + 10s;
    // Already over when the call begins, so the result does not depend on the speed of the
    // machine. The same small image converts with the other deadline.
    const auto past = std::chrono::steady_clock::now() - 1ms;
    EXPECT_TRUE(convertClipboardImage(tiff, "tiff", ClipboardReader::maximumImageBytes, future));
    EXPECT_FALSE(convertClipboardImage(tiff, "tiff", ClipboardReader::maximumImageBytes, past))
        << "a conversion whose time is up gives nothing";
}

TEST_F(ClipboardReaderTest, ImageAtExactlyTheLimitIsDecoded) {
    // A valid PNG padded with trailing bytes up to exactly the limit passes the size test.
    QByteArray png = encodedImage(4, 4, "png");
    // For a PNG of 100 bytes this adds the limit less 100 zeros. They follow the PNG's end chunk,
    // so the picture itself is unchanged.
    png.append(QByteArray(ClipboardReader::maximumImageBytes - png.size(), '\0'));
    pasteboard.copy({{clipboardformat::png, png}});
    const std::optional<Clip> clip = read();
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->content, QStringLiteral("Image 4\u00d74"));
}

TEST_F(ClipboardReaderTest, TextKeepsItsSpacesAndRespectsTheLimit) {
    pasteboard.copyText(QStringLiteral("   indented\n"));
    std::optional<Clip> clip = read();
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->content, QStringLiteral("   indented\n"));
    EXPECT_EQ(clip->kind, ClipKind::text);
    EXPECT_EQ(clip->sourceBundleIdentifier, QStringLiteral("org.example.Editor"));
    EXPECT_EQ(clip->sourceApplicationName, QStringLiteral("Editor"));
    EXPECT_FALSE(clip->isPinned);

    // The spaces around the address do not stop it from being recognised as a URL.
    pasteboard.copyText(QStringLiteral(" https://example.com "));
    EXPECT_EQ(read()->kind, ClipKind::url);

    // Two-byte characters: exactly the limit in UTF-8 bytes, then one byte more.
    pasteboard.copyText(QString(ClipboardReader::maximumTextBytes / 2, QChar(0xe9)));
    EXPECT_TRUE(read());
    pasteboard.copyText(QString(ClipboardReader::maximumTextBytes / 2, QChar(0xe9)) + u'x');
    // Both strings have only about half as many characters as the limit has bytes, so a limit
    // counted in characters would let this one through.
    EXPECT_FALSE(read());

    pasteboard.copyText(QString());
    EXPECT_FALSE(read());
    // The bytes FF and FE never occur in UTF-8. Such text is dropped whole, not captured with
    // replacement characters.
    pasteboard.copy({{clipboardformat::plainTextUtf8, "\xff\xfe broken"}});
    EXPECT_FALSE(read());
}

TEST_F(ClipboardReaderTest, AsksOnlyForListedTypes) {
    ScriptedReading session;
    session.listed = QStringList{QStringLiteral("TARGETS"), clipboardformat::utf8String};
    session.contents = {{clipboardformat::utf8String, "text"}};
    ASSERT_TRUE(reader.read(session, editor));
    // Comparing the whole list also proves that TARGETS, though listed, was not requested, and
    // that nothing was asked for twice.
    EXPECT_EQ(session.asked, QStringList{clipboardformat::utf8String});

    // Without a list every representation is tried, in the reader's order.
    ScriptedReading unlisted;
    unlisted.contents = session.contents;
    ASSERT_TRUE(reader.read(unlisted, editor));
    EXPECT_EQ(unlisted.asked.first(), clipboardformat::uriList);
    // The one type with data is also the last one asked for: the reader stops once it has a usable
    // answer.
    EXPECT_EQ(unlisted.asked.last(), clipboardformat::utf8String);
}

TEST_F(ClipboardReaderTest, DataFromANewerCopyIsDropped) {
    // The types were checked on one copy, and by the end of the read another owner had the
    // clipboard: the text may be the newer copy's, whose types (and markers) were never seen.
    ScriptedReading session;
    session.listed = QStringList{clipboardformat::utf8String};
    session.contents = {{clipboardformat::utf8String, "secret of the next copy"}};
    // The list and the text would give a clip otherwise; this flag alone turns the result into
    // nothing.
    session.replacedMeanwhile = true;
    EXPECT_FALSE(reader.read(session, editor));
}

TEST_F(ClipboardReaderTest, NoSourceApplicationMeansNoSourceFields) {
    pasteboard.copyText(QStringLiteral("x"));
    const std::optional<Clip> clip = read(std::nullopt);
    ASSERT_TRUE(clip);
    // The fields must be unset: an optional holding an empty string would fail here.
    EXPECT_FALSE(clip->sourceBundleIdentifier);
    EXPECT_FALSE(clip->sourceApplicationName);
}

TEST(SensitiveClipboardPolicyTest, AMarkerAnywhereRefusesCapture) {
    SensitiveClipboardPolicy policy;
    const QString text = QStringLiteral("text/plain");
    // The marker comes last here and first in the next check, so the whole list has to be
    // searched.
    EXPECT_FALSE(policy.allowsCapture({text, QStringLiteral("org.nspasteboard.ConcealedType")}));
    EXPECT_FALSE(policy.allowsCapture({QStringLiteral("x-kde-passwordManagerHint"), text}));
    EXPECT_FALSE(policy.allowsCapture({text, QStringLiteral("Pasteboard generator type")}));
    // An empty list holds no marker, so it is allowed.
    EXPECT_TRUE(policy.allowsCapture({}));
    EXPECT_TRUE(policy.allowsCapture({text, "text/html", "text/uri-list", "image/png"}));
    // Exact names only: letter case makes another type.
    EXPECT_TRUE(policy.allowsCapture({"pasteboard generator type", "X-KDE-PasswordManagerHint"}));
}

} // namespace
