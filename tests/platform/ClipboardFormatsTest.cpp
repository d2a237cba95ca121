/*
 * Checks the conversions between clipboard bytes and the program's own values: file lists in
 * uri-list and GNOME form, X colours and UTF-8 text. The readers get well-formed data as well as
 * malformed, cut-short and NUL-ended input. Where a writer exists, its output is fed back through
 * the matching reader. The tests share no state, only the helper that builds the expected file
 * URLs.
 */
#include "platform/ClipboardFormats.h"

#include <gtest/gtest.h>

namespace f = clipboardformat;

namespace {

QList<QUrl> files(std::initializer_list<const char*> paths) {
    QList<QUrl> urls;
    for (const char* path : paths)
        urls.append(QUrl::fromLocalFile(QString::fromUtf8(path)));
    return urls;
}

TEST(ClipboardFormats, UriListKeepsOnlyFileURLsInOrder) {
    // Lines are judged one by one: an unusable one is dropped and the rest still count, so the
    // malformed case yields just /ok. A NUL ends the whole list. The explicit lengths 29 and 23
    // keep the NUL inside the array, since a QByteArray made from a bare literal stops before it.
    const struct {
        const char* name;
        QByteArray list;
        QList<QUrl> expected;
    } cases[] = {
        {"CRLF lines", "file:///a.txt\r\nfile:///b%20c.png\r\n", files({"/a.txt", "/b c.png"})},
        {"bare LF, no final newline", "file:///a\nfile:///b", files({"/a", "/b"})},
        {"comments and blank lines", "# copied by x\r\n\r\n   \r\nfile:///a\r\n#file:///not\r\n",
         files({"/a"})},
        {"other schemes", "http://example.com/x.png\r\nmailto:a@b.c\r\nfile:///a\r\n", files({"/a"})},
        {"relative and scheme-less", "a.txt\r\n/tmp/a.txt\r\nfile:relative\r\n", {}},
        {"malformed", "file://[::1\r\n::::\r\nfile:///ok\r\n", files({"/ok"})},
        {"localhost host",
         "file://localhost/etc/hosts\r\n",
         {QUrl(QStringLiteral("file://localhost/etc/hosts"))}},
        {"percent-encoded UTF-8", "file:///tmp/%C3%BC.txt\r\n", files({"/tmp/ü.txt"})},
        {"invalid UTF-8 line", "file:///\xff\xfe\r\nfile:///b\r\n", files({"/b"})},
        {"empty", "", {}},
        // A file manager that ends its list C-style: the NUL is no part of the last path.
        {"ended by NUL", QByteArray("file:///a.mp4\r\nfile:///b.pdf\0", 29), files({"/a.mp4", "/b.pdf"})},
        {"NUL ends it early", QByteArray("file:///a\0\r\nfile:///b\r\n", 23), files({"/a"})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(f::fileURLsFromUriList(c.list), c.expected) << c.name;
}

TEST(ClipboardFormats, GnomeCopiedFilesNeedsCopyOrCutFirst) {
    EXPECT_EQ(f::fileURLsFromGnomeCopiedFiles("copy\nfile:///a\nfile:///b"), files({"/a", "/b"}));
    EXPECT_EQ(f::fileURLsFromGnomeCopiedFiles("cut\nfile:///a\n"), files({"/a"}));
    EXPECT_EQ(f::fileURLsFromGnomeCopiedFiles("file:///a\nfile:///b"), QList<QUrl>{});
    EXPECT_EQ(f::fileURLsFromGnomeCopiedFiles("copy"), QList<QUrl>{});
    // The 25 bytes are "copy" and its line feed (5), two URLs of 9 bytes, the line feed between
    // them and the NUL.
    EXPECT_EQ(f::fileURLsFromGnomeCopiedFiles(QByteArray("copy\nfile:///a\nfile:///b\0", 25)),
              files({"/a", "/b"}));
}

TEST(ClipboardFormats, ParsingStopsJustPastTheMostURLs) {
    QByteArray list;
    for (int i = 0; i < 50; ++i)
        list += "file:///f" + QByteArray::number(i) + "\r\n";
    // A limit of 10 gives 11 URLs, so a caller can tell a list that is too long from one of
    // exactly 10.
    EXPECT_EQ(f::fileURLsFromUriList(list, 10).size(), 11);
    EXPECT_EQ(f::fileURLsFromGnomeCopiedFiles("copy\n" + list, 10).size(), 11);
    EXPECT_EQ(f::fileURLsFromUriList(list, 50).size(), 50);
}

TEST(ClipboardFormats, FileListsRoundTrip) {
    // A bare # would start a fragment and an unescaped %41 would read back as A, so both must be
    // percent-encoded on the way out.
    const QList<QUrl> urls = files({"/tmp/a b#c.txt", "/tmp/ü/%41.mov"});
    EXPECT_EQ(f::fileURLsFromUriList(f::uriListFromURLs(urls)), urls);
    EXPECT_EQ(f::fileURLsFromGnomeCopiedFiles(f::gnomeCopiedFilesFromURLs(urls)), urls);
    EXPECT_TRUE(f::uriListFromURLs(urls).endsWith("\r\n"));
}

TEST(ClipboardFormats, XColorIsFourNativeSixteenBitValues) {
    const quint16 raw[4] = {0xFFFF, 0x8080, 0x0000, 0x7FFF};
    const QByteArray bytes(reinterpret_cast<const char*>(raw), 8);
    const auto color = f::colorFromXColor(bytes);
    ASSERT_TRUE(color);
    EXPECT_DOUBLE_EQ(color->red, 1.0);
    EXPECT_DOUBLE_EQ(color->green, 0x8080 / 65535.0);
    EXPECT_DOUBLE_EQ(color->blue, 0.0);
    EXPECT_EQ(f::xColorFromColor(*color), bytes);
    // Out-of-range and NaN components are clamped, never wrapped.
    EXPECT_EQ(f::colorFromXColor(f::xColorFromColor({2.0, -1.0, std::nan(""), 1.0})),
              (SrgbColor{1, 0, 0, 1}));
    // A colour is exactly 8 bytes: even 16, a multiple of 8, is refused.
    for (const int size : {0, 6, 7, 9, 16})
        EXPECT_FALSE(f::colorFromXColor(QByteArray(size, '\x01'))) << size << " bytes";
}

TEST(ClipboardFormats, StrictUtf8RefusesInvalidBytes) {
    EXPECT_EQ(f::strictUtf8("  caf\xc3\xa9"), QStringLiteral("  café"));
    // Empty input is valid and gives an empty string, whereas the refusals below give no value at
    // all.
    EXPECT_EQ(f::strictUtf8(""), QString());
    EXPECT_FALSE(f::strictUtf8("caf\xe9"));      // Latin-1, not UTF-8
    EXPECT_FALSE(f::strictUtf8("\xc3"));         // cut short
    EXPECT_FALSE(f::strictUtf8("\xed\xa0\x80")); // a surrogate
    EXPECT_FALSE(f::strictUtf8("\xc0\xaf"));     // overlong
}

} // namespace
