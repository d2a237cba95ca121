/*
 * Checks the clip as a plain value: the names of its kinds, what a fresh capture sets, the
 * one-line text shown for it, and two notions of sameness. hasSameContent looks at what was
 * copied, while equality covers the whole record with its id, time, pin and source. Small helpers
 * build the clips, and the comparison tests then change copies of them, so a failure leads back to
 * the field that was edited.
 */
#include "model/Clip.h"

#include <gtest/gtest.h>

namespace {

Clip textClip(const QString& content, ClipKind kind = ClipKind::text) {
    return Clip::captured(content, kind);
}

Clip fileClip(QList<QUrl> urls, ClipKind kind = ClipKind::file) {
    // The content is derived from the same URLs that are stored, so the two agree; std::nullopt
    // stands in the place of the image bytes.
    Clip clip = Clip::captured(joinedFileNames(urls), kind, std::nullopt, urls);
    return clip;
}

TEST(ClipKindTest, RawValuesRoundTripInDeclarationOrder) {
    const char* expected[] = {"text", "url", "email", "color", "image", "file", "video"};
    // Fatal on purpose: with more than seven kinds the loop would read past the end of expected.
    ASSERT_EQ(clipkind::allKinds.size(), 7u);
    for (size_t i = 0; i < clipkind::allKinds.size(); ++i) {
        EXPECT_EQ(clipkind::rawValue(clipkind::allKinds[i]), QString::fromLatin1(expected[i]));
        EXPECT_EQ(clipkind::fromRawValue(QString::fromLatin1(expected[i])), clipkind::allKinds[i]);
    }
    // The lookup is exact, including letter case, and gives no value for an unknown or null name.
    EXPECT_FALSE(clipkind::fromRawValue(QStringLiteral("link")));
    EXPECT_FALSE(clipkind::fromRawValue(QStringLiteral("Text")));
    EXPECT_FALSE(clipkind::fromRawValue(QString()));
}

TEST(ClipTest, CapturedClipIsFreshAndUnpinned) {
    const Clip a = textClip(QStringLiteral("hello"));
    const Clip b = textClip(QStringLiteral("hello"));
    EXPECT_NE(a.id, b.id);
    EXPECT_FALSE(a.id.isNull());
    EXPECT_FALSE(a.isPinned);
    EXPECT_GT(a.capturedAt.secondsSinceReferenceDate, 7e8); // after 2023
}

TEST(ClipTest, DisplayTextTrimsAndJoinsLines) {
    EXPECT_EQ(textClip(QStringLiteral("  hello\nworld \n")).displayText(), QStringLiteral("hello world"));
    // Carriage returns and inner runs of spaces stay; only line feeds become spaces.
    EXPECT_EQ(textClip(QStringLiteral("a\r\nb  c")).displayText(), QStringLiteral("a\r b  c"));
    // A no-break space, an em space and a line separator are trimmed as white space too.
    EXPECT_EQ(textClip(QStringLiteral("\u00a0\u2003x\u2028")).displayText(), QStringLiteral("x"));

    Clip image = Clip::captured(QStringLiteral("Image 800×600"), ClipKind::image, QByteArray("png"));
    EXPECT_EQ(image.displayText(), QStringLiteral("Image 800×600"));
}

TEST(ClipTest, DisplayTextOfFilesNamesEachFile) {
    const Clip files = fileClip({QUrl::fromLocalFile(QStringLiteral("/a/Report.pdf")),
                                 QUrl::fromLocalFile(QStringLiteral("/b/photo.png"))});
    EXPECT_EQ(files.displayText(), QStringLiteral("Report.pdf, photo.png"));

    // The path ends in a slash, so simply taking what follows the last slash would give an empty
    // name.
    Clip folder = fileClip({QUrl::fromLocalFile(QStringLiteral("/home/me/Projects/"))});
    EXPECT_EQ(folder.displayText(), QStringLiteral("Projects"));

    Clip noURLs = Clip::captured(QStringLiteral("  kept as is "), ClipKind::video);
    EXPECT_EQ(noURLs.displayText(), QStringLiteral("  kept as is "));
    // For display an empty list counts the same as an absent one: the content is returned as it
    // is, not even trimmed.
    noURLs.fileURLs = QList<QUrl>{};
    EXPECT_EQ(noURLs.displayText(), QStringLiteral("  kept as is "));
}

TEST(ClipTest, SameContentIgnoresIdentityTimePinAndSource) {
    Clip a = textClip(QStringLiteral("same"));
    Clip b = textClip(QStringLiteral("same"));
    b.isPinned = true;
    b.sourceBundleIdentifier = QStringLiteral("org.example.Editor");
    b.sourceApplicationName = QStringLiteral("Editor");
    b.capturedAt.secondsSinceReferenceDate += 10;
    EXPECT_TRUE(a.hasSameContent(b));
    EXPECT_NE(a, b);

    EXPECT_FALSE(a.hasSameContent(textClip(QStringLiteral("same"), ClipKind::url)));

    // A copy of a, id included, so the image bytes are the sole difference.
    Clip withImage = a;
    withImage.imageData = QByteArray();
    EXPECT_FALSE(a.hasSameContent(withImage)); // an empty value is not an absent one

    Clip withFiles = a;
    withFiles.fileURLs = QList<QUrl>{QUrl(QStringLiteral("file:///x"))};
    EXPECT_FALSE(a.hasSameContent(withFiles));
}

TEST(ClipTest, EqualityCoversEveryField) {
    // Needs URLs, because one of the edits appends through the optional list and that must hold a
    // value.
    const Clip base = fileClip({QUrl(QStringLiteral("file:///a"))});
    EXPECT_EQ(base, Clip(base));
    // One edit per field, so a field added to Clip needs an entry here or equality could overlook
    // it unnoticed. Setting the bundle identifier to a null string has to count as a change from
    // having none.
    const std::function<void(Clip&)> edits[] = {
        [](Clip& c) { c.id = QUuid::createUuid(); },
        [](Clip& c) { c.content += u'x'; },
        [](Clip& c) { c.kind = ClipKind::video; },
        [](Clip& c) { c.capturedAt.secondsSinceReferenceDate += 0.001; },
        [](Clip& c) { c.isPinned = true; },
        [](Clip& c) { c.imageData = QByteArray("x"); },
        [](Clip& c) { c.fileURLs->append(QUrl(QStringLiteral("file:///b"))); },
        [](Clip& c) { c.sourceBundleIdentifier = QString(); },
        [](Clip& c) { c.sourceApplicationName = QStringLiteral("App"); },
    };
    for (const auto& edit : edits) {
        // A new copy for each edit keeps an earlier change from hiding a field that is not
        // compared.
        Clip changed = base;
        edit(changed);
        EXPECT_NE(base, changed);
    }
}

} // namespace
