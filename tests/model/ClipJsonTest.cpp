/*
 * Checks the JSON form of a single clip and of the versioned archive that holds a list of them.
 * Clips built here are encoded, decoded and compared, while hand-made JSON is spliced into a
 * minimal valid object so that one member at a time is wrong. Decoding is expected to be strict
 * and all or nothing: a fault anywhere yields no clip, or no archive. The archive tests also read
 * the same bytes from memory, from a file and in small chunks, and expect the same result.
 */
#include "model/ClipJson.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cmath>
#include <limits>
#include <random>

namespace {

// The same size and seed give the same bytes on each call, which lets a test call fullClip() twice
// and compare the image data of both.
QByteArray someBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    QByteArray bytes(static_cast<qsizetype>(n), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(rng());
    return bytes;
}

// Sets every optional field, so that a round trip loses nothing unnoticed. A field added to Clip
// needs a value here to be covered.
Clip fullClip() {
    Clip c;
    c.id = QUuid::fromString(QStringLiteral("{6f1c2b1e-3d4a-4c5b-9e8f-0a1b2c3d4e5f}"));
    c.content = QStringLiteral("Image 1920×1080");
    c.kind = ClipKind::image;
    c.capturedAt = Timestamp{787'654'321.123456789};
    c.isPinned = true;
    // The size is one more than a multiple of three, so the Base64 text of 4,000,004 characters
    // ends in "==".
    c.imageData = someBytes(3'000'001, 1);
    // The space, the '#' and the accented letters need percent-encoding in a URL; a bare '#' would
    // start a fragment and cut the path short.
    c.fileURLs = QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/home/me/Report 2024.pdf")),
                             QUrl::fromLocalFile(QStringLiteral("/tmp/ünïcödé/photo#1.png"))};
    c.sourceBundleIdentifier = QStringLiteral("org.gnome.Nautilus");
    c.sourceApplicationName = QStringLiteral("Files");
    return c;
}

// With the default content this is the clip that kMinimal describes. Both must change together,
// since the tests compare one against the other.
Clip textClip(const QString& content = QStringLiteral("hello")) {
    Clip c;
    c.id = QUuid::fromString(QStringLiteral("00112233-4455-6677-8899-AABBCCDDEEFF"));
    c.content = content;
    c.kind = ClipKind::text;
    c.capturedAt = Timestamp{10.5};
    c.isPinned = false;
    return c;
}

// Compared byte for byte with the encoder's output, so the member order, the upper-case id and the
// lack of spaces matter.
const QByteArray kMinimal =
    R"({"id":"00112233-4455-6677-8899-AABBCCDDEEFF","content":"hello","kind":"text","capturedAt":10.5,"isPinned":false})";

// kMinimal with `member` (a "key":value text) added before the closing brace.
QByteArray withMember(const QByteArray& member) {
    // The member is raw text and may be invalid JSON. A key that kMinimal already has is not
    // replaced but stands a second time, behind the first.
    QByteArray json = kMinimal;
    json.insert(json.size() - 1, "," + member);
    return json;
}

// kMinimal with the member for `key` replaced by `member` (or removed when empty).
QByteArray replacingMember(const char* key, const QByteArray& member) {
    // Taking the old member out through Qt's parser leaves a single occurrence of the key, so the
    // result cannot depend on how duplicates are handled. The new member is then pasted in as raw
    // text, because Qt would refuse to build the malformed values that the tests need. The members
    // may come out in another order than in kMinimal.
    QJsonObject object = QJsonDocument::fromJson(kMinimal).object();
    object.remove(QLatin1StringView(key));
    QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (!member.isEmpty())
        json.insert(json.size() - 1, "," + member);
    return json;
}

// Both arguments are pasted in unchecked, so a test can pass a version such as "null" or a clips
// value that is no array.
QByteArray archiveOf(const QByteArray& clipsArray, const QByteArray& version = "2") {
    return R"({"version":)" + version + R"(,"clips":)" + clipsArray + "}";
}

} // namespace

TEST(ClipJson, RoundTripOfEveryField) {
    const Clip clip = fullClip();
    const QByteArray json = encodeClipJson(clip);
    // An empty result is how the encoder reports failure, so it is ruled out before decoding.
    ASSERT_FALSE(json.isEmpty());
    const std::optional<Clip> back = decodeClipJson(json);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, clip);
    // Compared apart from the clip as a whole, so the check of the time does not depend on how
    // Clip defines equality.
    EXPECT_EQ(back->capturedAt.secondsSinceReferenceDate, clip.capturedAt.secondsSinceReferenceDate);
    EXPECT_EQ(back->fileURLs->at(0).toLocalFile(), QStringLiteral("/home/me/Report 2024.pdf"));
    EXPECT_EQ(back->fileURLs->at(1).toLocalFile(), QStringLiteral("/tmp/ünïcödé/photo#1.png"));
}

TEST(ClipJson, WritesTheSpecifiedKeysAndForms) {
    const QByteArray json = encodeClipJson(fullClip());
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    // fullClip() spells the id in lower case and with braces; the written form is upper case
    // without them.
    EXPECT_EQ(object.value("id").toString(), QStringLiteral("6F1C2B1E-3D4A-4C5B-9E8F-0A1B2C3D4E5F"));
    EXPECT_EQ(object.value("kind").toString(), QStringLiteral("image"));
    EXPECT_EQ(object.value("isPinned").toBool(), true);
    EXPECT_EQ(object.value("imageData").toString().toLatin1(), fullClip().imageData->toBase64());
    EXPECT_EQ(object.value("fileURLs").toArray().at(0).toString(),
              QStringLiteral("file:///home/me/Report%202024.pdf"));
    EXPECT_EQ(object.value("sourceBundleIdentifier").toString(), QStringLiteral("org.gnome.Nautilus"));
    EXPECT_EQ(object.value("sourceApplicationName").toString(), QStringLiteral("Files"));
    EXPECT_FALSE(json.contains('\n'));
    // This works only as long as no value in fullClip() contains a colon followed by a space.
    EXPECT_FALSE(json.contains(": "));
}

TEST(ClipJson, OptionalKeysOnlyWhenPresentAndNullMeansAbsent) {
    const Clip clip = textClip();
    const QByteArray json = encodeClipJson(clip);
    EXPECT_EQ(json, kMinimal);
    // None of these four keys is in kMinimal, so each stands once, and its null must read as a
    // field without a value.
    const QByteArray withNulls = withMember(
        R"("imageData":null,"fileURLs":null,"sourceBundleIdentifier":null,"sourceApplicationName":null)");
    EXPECT_EQ(decodeClipJson(withNulls), clip);
    EXPECT_EQ(decodeClipJson(kMinimal), clip);
}

TEST(ClipJson, EmptyOptionalValuesArePresentNotAbsent) {
    Clip clip = textClip();
    // Present but empty must survive the round trip. The identifier is a null QString inside a set
    // optional: writing it as JSON null would turn it into an absent field, because the reader
    // treats null that way. The application name stays unset, to show that the two states are told
    // apart.
    clip.imageData = QByteArray();
    clip.fileURLs = QList<QUrl>();
    clip.sourceBundleIdentifier = QString();
    const std::optional<Clip> back = decodeClipJson(encodeClipJson(clip));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->imageData.has_value());
    EXPECT_TRUE(back->fileURLs.has_value());
    EXPECT_TRUE(back->sourceBundleIdentifier.has_value());
    EXPECT_FALSE(back->sourceApplicationName.has_value());
}

TEST(ClipJson, RequiredKeysAndTheirTypes) {
    // Each round takes out one key and leaves the other four valid, so the missing key is the only
    // reason to fail.
    for (const char* key : {"id", "content", "kind", "capturedAt", "isPinned"})
        EXPECT_FALSE(decodeClipJson(replacingMember(key, {}))) << "missing " << key;

    // The first string names the member to take out, the second is the text put in its place. Null
    // counts as absent only for optional keys and is an error here, and kinds are matched by exact
    // case, so "Text" fails.
    const std::pair<const char*, const char*> wrong[] = {
        {"id", R"("id":5)"},
        {"id", R"("id":null)"},
        {"content", R"("content":null)"},
        {"content", R"("content":1)"},
        {"kind", R"("kind":"link")"},
        {"kind", R"("kind":"Text")"},
        {"kind", R"("kind":null)"},
        {"capturedAt", R"("capturedAt":"10.5")"},
        {"capturedAt", R"("capturedAt":null)"},
        {"isPinned", R"("isPinned":0)"},
        {"isPinned", R"("isPinned":"false")"},
        {"isPinned", R"("isPinned":null)"},
    };
    for (const auto& [key, member] : wrong)
        EXPECT_FALSE(decodeClipJson(replacingMember(key, member))) << member;

    // Going through allKinds means that a kind added to that list is tested without a change here.
    for (ClipKind kind : clipkind::allKinds) {
        const QByteArray member = QByteArray(R"("kind":")") + clipkind::rawValueLatin1(kind) + '"';
        const std::optional<Clip> c = decodeClipJson(replacingMember("kind", member));
        ASSERT_TRUE(c) << member.constData();
        EXPECT_EQ(c->kind, kind);
    }
}

TEST(ClipJson, OptionalKeysOfTheWrongTypeFail) {
    // Null is accepted in place of the whole fileURLs array, but not as an element of it.
    for (const char* member : {R"("imageData":5)", R"("imageData":["QQ=="])", R"("fileURLs":"file:///a")",
                               R"("fileURLs":[5])", R"("fileURLs":[null])", R"("sourceBundleIdentifier":1)",
                               R"("sourceApplicationName":false)", R"("sourceApplicationName":{})"})
        EXPECT_FALSE(decodeClipJson(withMember(member))) << member;
}

TEST(ClipJson, IdMustBeACanonicalUuidInAnyCase) {
    // Qt reads an id in braces, as fullClip() shows, but the JSON form refuses it. The row
    // "0011223-34455-..." has the right 36 characters and only a displaced hyphen, so checking the
    // length is not enough. The all-zero id is a valid value.
    const std::pair<const char*, bool> ids[] = {
        {"00112233-4455-6677-8899-aabbccddeeff", true},
        {"00112233-4455-6677-8899-AaBbCcDdEeFf", true},
        {"00000000-0000-0000-0000-000000000000", true},
        {"{00112233-4455-6677-8899-AABBCCDDEEFF}", false},
        {"00112233445566778899AABBCCDDEEFF", false},
        {"00112233-4455-6677-8899-AABBCCDDEEF", false},
        {"00112233-4455-6677-8899-AABBCCDDEEFFF", false},
        {"0011223-34455-6677-8899-AABBCCDDEEFF", false},
        {"00112233-4455-6677-8899-AABBCCDDEEFG", false},
        {" 00112233-4455-6677-8899-AABBCCDDEEFF", false},
        {"", false},
    };
    for (const auto& [id, ok] : ids) {
        const std::optional<Clip> c =
            decodeClipJson(replacingMember("id", QByteArray(R"("id":")") + id + '"'));
        EXPECT_EQ(c.has_value(), ok) << id;
        if (c && ok) {
            EXPECT_EQ(c->id, QUuid::fromString(QLatin1StringView(id)));
        }
    }
}

TEST(ClipJson, CapturedAtRoundTripsExactly) {
    // The list takes in both zeros, a subnormal, the smallest normal and the largest double, and
    // the next double above 787654321, which is lost if too few digits are written.
    const double times[] = {0.0,
                            -0.0,
                            0.1,
                            1.0 / 3.0,
                            787'654'321.123456789,
                            -978'307'200.5,
                            5e-324,
                            2.2250738585072014e-308,
                            1e300,
                            std::numeric_limits<double>::max(),
                            std::nextafter(787'654'321.0, 1e9),
                            123456789012345678.0};
    for (double t : times) {
        Clip clip = textClip();
        clip.capturedAt = Timestamp{t};
        const std::optional<Clip> back = decodeClipJson(encodeClipJson(clip));
        ASSERT_TRUE(back) << t;
        // Compares the bits, because == treats 0.0 and -0.0 as equal and would miss a lost sign.
        EXPECT_EQ(std::memcmp(&back->capturedAt.secondsSinceReferenceDate, &t, sizeof t), 0) << t;
    }
    // Shortest form.
    Clip clip = textClip();
    clip.capturedAt = Timestamp{0.1};
    // The comma in the pattern proves that the number ends there; 0.10000000000000001 reads back
    // as the same double but would not match.
    EXPECT_TRUE(encodeClipJson(clip).contains(R"("capturedAt":0.1,)"));
}

TEST(ClipJson, NumbersFollowTheJsonGrammar) {
    // "1e400" is correct JSON but exceeds the range of a double, and must fail instead of becoming
    // infinity. The other rejected rows break the grammar itself, although some C and C++ number
    // parsers accept forms such as ".5", "0x10" or "NaN".
    const std::pair<const char*, std::optional<double>> numbers[] = {
        {"1E+2", 100.0},
        {"-0.5e-1", -0.05},
        {"0", 0.0},
        {"7", 7.0},
        {"1e400", std::nullopt},
        {"01", std::nullopt},
        {"1.", std::nullopt},
        {".5", std::nullopt},
        {"+1", std::nullopt},
        {"1e", std::nullopt},
        {"-", std::nullopt},
        {"NaN", std::nullopt},
        {"Infinity", std::nullopt},
        {"0x10", std::nullopt},
        {"1.5.5", std::nullopt},
        {"- 1", std::nullopt},
    };
    for (const auto& [text, value] : numbers) {
        const std::optional<Clip> c =
            decodeClipJson(replacingMember("capturedAt", QByteArray(R"("capturedAt":)") + text));
        EXPECT_EQ(c.has_value(), value.has_value()) << text;
        if (c && value) {
            EXPECT_EQ(c->capturedAt.secondsSinceReferenceDate, *value) << text;
        }
    }
}

TEST(ClipJson, NonFiniteTimesAndBadUrlsCannotBeEncoded) {
    Clip clip = textClip();
    // JSON has no way to write NaN or infinity, so the encoder gives up on the whole clip.
    clip.capturedAt = Timestamp{std::nan("")};
    EXPECT_TRUE(encodeClipJson(clip).isEmpty());
    clip.capturedAt = Timestamp{std::numeric_limits<double>::infinity()};
    EXPECT_TRUE(encodeClipJson(clip).isEmpty());
    // Starts from a fresh clip, so that the empty URL, not the infinite time above, is what makes
    // encoding fail.
    clip = textClip();
    clip.fileURLs = QList<QUrl>{QUrl()};
    EXPECT_TRUE(encodeClipJson(clip).isEmpty());
    // One clip that cannot be encoded refuses the archive, although the clip before it is fine; it
    // is not silently left out.
    EXPECT_FALSE(cliparchive::encodeArchive({textClip(), clip}).has_value());
}

TEST(ClipJson, StringsWithEscapesAndUnicodeRoundTrip) {
    QString content = QStringLiteral("quote \" backslash \\ slash / tab\t newline\n cr\r bell\a nul");
    // A NUL is appended in the middle of the text, so code that treats the content as a C string
    // would cut it there. The emoji takes two UTF-16 units and four UTF-8 bytes.
    content.append(QChar(0));
    content.append(QStringLiteral(" del\x7F é ✓ 😀 \u2028 end"));
    const Clip clip = textClip(content);
    const QByteArray json = encodeClipJson(clip);
    EXPECT_TRUE(json.contains(R"(\u0000)"));
    EXPECT_TRUE(json.contains(R"(\")"));
    EXPECT_EQ(decodeClipJson(json), clip);
    // Qt reads the text as an independent witness: a mistake that the encoder and the decoder
    // share would pass the round trip above.
    EXPECT_EQ(QJsonDocument::fromJson(json).object().value("content").toString(), content);
}

TEST(ClipJson, ReadsEscapesAsJsonDefinesThem) {
    // The second row is a surrogate pair: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, one character
    // from two escapes. The last row holds the characters as plain UTF-8, without escapes.
    const std::pair<const char*, const char16_t*> cases[] = {
        {R"(\u00e9\u00C9)", u"éÉ"},
        {R"(\ud83d\ude00)", u"😀"},
        {R"(\/\b\f\n\r\t\"\\)", u"/\b\f\n\r\t\"\\"},
        {"\xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80", u"é✓😀"},
    };
    for (const auto& [text, expected] : cases) {
        const std::optional<Clip> c =
            decodeClipJson(replacingMember("content", QByteArray(R"("content":")") + text + '"'));
        ASSERT_TRUE(c) << text;
        EXPECT_EQ(c->content, QString::fromUtf16(expected)) << text;
    }
    // Four groups: surrogates without their partner, malformed escapes, raw control characters,
    // and bytes that are not valid UTF-8, among them overlong forms and an encoded surrogate. The
    // last entry is a single backslash, which escapes the closing quote, so the string never ends.
    const char* invalid[] = {
        R"(\ud83d)",
        R"(\ude00)",
        R"(\ud83d\u0041)",
        R"(\ud83dx)",
        R"(\x41)",
        R"(\u12)",
        R"(\u12G4)",
        "tab\there",
        "nl\nhere",
        "\x01",
        "\xC3",
        "\xC3\x28",
        "\xC0\xAF",
        "\xE0\x80\xAF",
        "\xED\xA0\x80",
        "\xF4\x90\x80\x80",
        "\xF8\x88\x80\x80\x80",
        "\xFF",
        "\x80",
        "\xE2\x9C",
        R"(\)",
    };
    for (const char* text : invalid) {
        EXPECT_FALSE(decodeClipJson(replacingMember("content", QByteArray(R"("content":")") + text + '"')))
            << text;
    }
}

TEST(ClipJson, ImageDataMustBeStrictBase64AndMayUseEscapedSlashes) {
    EXPECT_EQ(decodeClipJson(withMember(R"("imageData":"Zm9vYmFy")"))->imageData, QByteArray("foobar"));
    EXPECT_EQ(decodeClipJson(withMember(R"("imageData":"")"))->imageData, QByteArray());
    // "/+8=" is 0xFF 0xEF; writers that escape '/' produce "\/+8=".
    EXPECT_EQ(decodeClipJson(withMember(R"("imageData":"\/+8=")"))->imageData, QByteArray("\xFF\xEF"));
    // These escapes spell "Zg==", padding included, so they must be resolved before the Base64 is
    // decoded.
    EXPECT_EQ(decodeClipJson(withMember(R"("imageData":"\u005a\u0067\u003d\u003d")"))->imageData,
              QByteArray("f"));
    for (const char* member :
         {R"("imageData":"Zm9vYmF")", R"("imageData":"Zm9v YmFy")", R"("imageData":"Zm9v\nYmFy")",
          R"("imageData":"Zm9vYmFy=")", R"("imageData":"Zm9vYm==")", R"("imageData":"Zm-v")",
          R"("imageData":"Zg==Zg==")", R"("imageData":"\u0000AAA")", R"("imageData":"Zm9v)"})
        EXPECT_FALSE(decodeClipJson(withMember(member))) << member;
}

TEST(ClipJson, FileUrlsMustParse) {
    const std::optional<Clip> c =
        decodeClipJson(withMember(R"("fileURLs":["file:///a/b.txt","file:///c%20d"])"));
    ASSERT_TRUE(c);
    ASSERT_EQ(c->fileURLs->size(), 2);
    EXPECT_EQ(c->fileURLs->at(1).toLocalFile(), QStringLiteral("/c d"));
    // An empty array is a present, empty list, not an absent field.
    EXPECT_EQ(decodeClipJson(withMember(R"("fileURLs":[])"))->fileURLs, QList<QUrl>());
    // One bad URL refuses the clip even beside a good one, as in the last entry. The raw space
    // must have been written as %20.
    for (const char* member : {R"("fileURLs":[""])", R"("fileURLs":["http://[::1"])",
                               R"("fileURLs":["file:///a b"])", R"("fileURLs":["file:///ok","%zz"])"})
        EXPECT_FALSE(decodeClipJson(withMember(member))) << member;
}

TEST(ClipJson, UnknownKeysAreIgnoredAtAnyDepthAndDuplicatesTakeTheLast) {
    // The nested "id" is no UUID and must be skipped with its object, not taken for the id of the
    // clip.
    const QByteArray extra =
        R"("extra":{"a":[1,2,{"b":null,"c":[true,false,"\u00e9"]}],"id":"not a uuid"},"more":[[[]]],"n":-1.5e3)";
    EXPECT_EQ(decodeClipJson(withMember(extra)), textClip());
    // kMinimal already has "hello" as its content, so the key stands twice here and the later
    // value wins.
    EXPECT_EQ(decodeClipJson(withMember(R"("content":"second")"))->content, QStringLiteral("second"));
    // ...but an ignored value must still be valid JSON.
    for (const char* member : {R"("extra":[1,])", R"("extra":{"a"})", R"("extra":{"a":1,})", R"("extra":tru)",
                               R"("extra":nul)", R"("extra":[1 2])", R"("extra":{1:2})", R"("extra":'x')",
                               R"("extra":"\q")", R"("extra":01)", R"("extra":})"})
        EXPECT_FALSE(decodeClipJson(withMember(member))) << member;
}

TEST(ClipJson, NestingDepthIsLimited) {
    const int limit = cliparchive::maximumDepth;
    // The brackets are counted without the clip's own object around them: exactly maximumDepth
    // arrays inside it are still accepted.
    auto nested = [](int depth) { return "\"extra\":" + QByteArray(depth, '[') + QByteArray(depth, ']'); };
    EXPECT_TRUE(decodeClipJson(withMember(nested(limit))));
    EXPECT_FALSE(decodeClipJson(withMember(nested(limit + 1))));
    // A parser that recursed once per bracket without a limit could run out of stack on a million
    // levels. The line below leaves the brackets open, so the limit has to act on the way in.
    EXPECT_FALSE(decodeClipJson(withMember(nested(1'000'000))));
    EXPECT_FALSE(decodeClipJson(withMember("\"extra\":" + QByteArray(1'000'000, '['))));
}

TEST(ClipJson, WhiteSpaceAroundButNothingAfter) {
    // Space, newline, tab and carriage return are the only white space in JSON, and it may
    // surround the object.
    EXPECT_TRUE(decodeClipJson(" \n\t\r" + kMinimal + " \n"));
    EXPECT_FALSE(decodeClipJson(kMinimal + "x"));
    EXPECT_FALSE(decodeClipJson(kMinimal + "{}"));
    // A NUL byte after the object is trailing data like any other, not an end marker.
    EXPECT_FALSE(decodeClipJson(kMinimal + '\0'));
    EXPECT_FALSE(decodeClipJson("\xEF\xBB\xBF" + kMinimal)); // no byte-order mark
    EXPECT_FALSE(decodeClipJson(""));
    EXPECT_FALSE(decodeClipJson("[]"));
    EXPECT_FALSE(decodeClipJson("{}"));
}

TEST(ClipJson, EveryTruncationFails) {
    const QByteArray json =
        encodeClipJson(fullClip()).left(0) +
        withMember(R"("imageData":"Zm9vYmFy","fileURLs":["file:///a"],"x":[1,{"y":"\u00e9"}])");
    // The full text must decode; otherwise the failures below would prove nothing about the cuts.
    ASSERT_TRUE(decodeClipJson(json));
    // Stops one short of the full length. The cuts fall inside keys, escapes, Base64, numbers and
    // nested values, and none may yield a partly filled clip.
    for (qsizetype n = 0; n < json.size(); ++n)
        EXPECT_FALSE(decodeClipJson(json.left(n))) << n;
}

TEST(ClipArchive, RoundTripAndFormat) {
    const QList<Clip> clips{fullClip(), textClip(QStringLiteral("older"))};
    const std::optional<QByteArray> bytes = cliparchive::encodeArchive(clips);
    ASSERT_TRUE(bytes);
    // The version is expected ahead of the clips, although the reader accepts either order.
    EXPECT_TRUE(bytes->startsWith(R"({"version":2,"clips":[{)"));
    EXPECT_EQ(cliparchive::decodeArchive(*bytes), clips);
    const QJsonObject object = QJsonDocument::fromJson(*bytes).object();
    EXPECT_EQ(object.value("version").toInt(), 2);
    EXPECT_EQ(object.value("clips").toArray().size(), 2);
    // No clips is a valid archive with an empty array; nullopt is kept for failure.
    EXPECT_EQ(cliparchive::encodeArchive({}), QByteArray(R"({"version":2,"clips":[]})"));
    EXPECT_EQ(cliparchive::decodeArchive(R"({"version":2,"clips":[]})"), QList<Clip>());
}

TEST(ClipArchive, AllOrNothing) {
    const QByteArray good = "[" + kMinimal + "]";
    EXPECT_EQ(cliparchive::decodeArchive(archiveOf(good))->size(), 1);
    // The version is compared as a number, so 2.0 equals 2, while 2.5 and the string "2" are
    // refused below.
    EXPECT_EQ(cliparchive::decodeArchive(archiveOf(good, "2.0"))->size(), 1);
    EXPECT_EQ(
        cliparchive::decodeArchive(R"({"clips":)" + good + R"(,"extra":{"k":[1]},"version":2})")->size(), 1);
    const QByteArray bad[] = {
        archiveOf(good, "1"),
        archiveOf(good, "3"),
        archiveOf(good, "\"2\""),
        archiveOf(good, "null"),
        archiveOf(good, "2.5"),
        R"({"clips":)" + good + "}",
        R"({"version":2})",
        archiveOf("null"),
        archiveOf("{}"),
        archiveOf("[" + kMinimal + "," + replacingMember("kind", R"("kind":"link")") + "]"),
        archiveOf("[" + kMinimal + ",]"),
        archiveOf("[" + kMinimal + ",5]"),
        archiveOf(good) + "x",
        archiveOf(good) + archiveOf(good),
        "[" + archiveOf(good) + "]",
        "",
        "   ",
        "null",
    };
    // This tests for the absence of a value: an archive read as an empty list would count as
    // success and fail the check. A caller can thus tell a damaged archive from an empty one.
    for (const QByteArray& text : bad)
        EXPECT_FALSE(cliparchive::decodeArchive(text)) << text.constData();
}

TEST(ClipArchive, EveryTruncationFails) {
    Clip image = textClip();
    image.imageData = QByteArray("some image bytes");
    image.fileURLs = QList<QUrl>{QUrl(QStringLiteral("file:///x"))};
    // The accent and the escaped quotes let some cuts fall inside a UTF-8 sequence or between a
    // backslash and its character.
    const QByteArray bytes = *cliparchive::encodeArchive({image, textClip(QStringLiteral("é \"x\""))});
    for (qsizetype n = 0; n < bytes.size(); ++n)
        EXPECT_FALSE(cliparchive::decodeArchive(bytes.left(n))) << n;
}

// The file reader works in chunks; escapes, UTF-8 sequences, numbers, literals and Base64 quads
// must read the same when they straddle a chunk boundary.
TEST(ClipArchive, FileReaderAcrossChunkBoundaries) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("clips.json"));
    // Twenty check marks of three UTF-8 bytes each follow the escapes, so a boundary moving
    // through them splits characters at different points.
    Clip clip = textClip(QStringLiteral("é😀\"\\\n\t") + QString(20, QChar(u'\u2713')));
    clip.imageData = someBytes(1000, 2);
    clip.sourceApplicationName = QStringLiteral("✓\"é");
    const std::size_t chunk = 256 * 1024;
    // The filler loses one byte per round, which moves the clip behind it one byte forward against
    // the boundary at 262,144. That boundary starts 20 bytes into the second clip, within its id,
    // and ends 83 bytes into it, within its content. A different chunk size or other members ahead
    // of the content would shift this window.
    for (int shift = 0; shift < 64; ++shift) {
        // A filler text clip pushes the interesting clip across the first chunk boundary.
        const QString filler(static_cast<qsizetype>(chunk) - 150 - shift, QChar(u'a'));
        const QList<Clip> clips{textClip(filler), clip, textClip(filler), clip};
        const QByteArray bytes = *cliparchive::encodeArchive(clips);
        QFile file(path);
        // Each file is two bytes shorter than the one before, so the old contents must be cut off
        // or their tail would follow the new archive.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        // Closing flushes what QFile still buffers; the reader opens the file by its path and
        // would otherwise miss the end.
        file.close();
        ASSERT_EQ(cliparchive::readArchiveFile(path), clips) << shift;
    }
}

TEST(ClipArchive, ChunkedReaderAgreesWithTheInMemoryReader) {
    Clip a = textClip(QStringLiteral("é😀\"\\\n\t✓"));
    // 301 bytes are 100 groups of three and one byte more, so the Base64 ends in padding that
    // chunks can split too.
    a.imageData = someBytes(301, 4);
    a.fileURLs = QList<QUrl>{QUrl(QStringLiteral("file:///x%20y"))};
    a.sourceApplicationName = QStringLiteral("✓\"é");
    a.capturedAt = Timestamp{-1234.5678e-3};
    QByteArray bytes = *cliparchive::encodeArchive({a, textClip()});
    // Escapes everywhere, also inside the Base64.
    bytes.replace("/", "\\/");
    // Adds an unknown member with nested values and a surrogate pair, and white space around the
    // colon, which the encoder itself does not write.
    bytes.replace("\"clips\":[", "\"x\":[1,{\"y\":null},\"\\u00e9\\ud83d\\ude00\"], \"clips\" : [ ");
    const std::optional<QList<Clip>> expected = cliparchive::decodeArchive(bytes);
    ASSERT_TRUE(expected);
    // Pins the reference to the known clips, so the chunked reader is not compared with a result
    // that is wrong itself.
    EXPECT_EQ(*expected, (QList<Clip>{a, textClip()}));
    // Chunks of one byte put a boundary between any two bytes of the archive; the larger sizes let
    // tokens begin, end and span chunks in varying positions. Both values of the last argument
    // must give the same clips.
    for (std::size_t chunk = 1; chunk <= 80; ++chunk) {
        EXPECT_EQ(cliparchive::decodeArchiveInChunks(bytes, chunk, false), expected) << chunk;
        EXPECT_EQ(cliparchive::decodeArchiveInChunks(bytes, chunk, true), expected) << chunk;
    }
    // The step of 7 makes n alternately even and odd, so the truncated texts are tried with both
    // values of the last argument.
    for (qsizetype n = 0; n < bytes.size(); n += 7)
        EXPECT_FALSE(cliparchive::decodeArchiveInChunks(bytes.left(n), 5, n % 2 == 0)) << n;
}
