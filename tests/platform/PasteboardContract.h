/*
 * Defines a type-parameterised GoogleTest suite that holds no backend of its own: a test program
 * instantiates it with a fixture type. Each test writes through the Pasteboard interface, then
 * opens one reading session with read() and compares what comes back. Tests that care about change
 * notices wrap their write in expectOneChange(), which looks at the count and the signal before
 * and after settle(). The tests share no state, because GoogleTest builds a new fixture, and with
 * it a new Backend, for each one.
 */
#pragma once

// What every Pasteboard backend must do, as one typed suite: the fake runs it in platform_tests, the
// X11 backend under a real X server in platform_x11_tests, so the fake cannot drift from the real
// thing. A backend fixture provides pasteboard() and settle() (let late notices arrive).

#include "platform/ClipboardFormats.h"
#include "platform/Pasteboard.h"

#include "WorkerThread.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

template <typename Backend> class PasteboardContract : public ::testing::Test {
  protected:
    Backend backend;
    Pasteboard& pasteboard() { return backend.pasteboard(); }

    // Opens the session here and lets f use it through onWorkerThread. The lambda holds the
    // session by shared_ptr, which keeps it alive for as long as the lambda exists and keeps the
    // lambda copyable. Several reads that must see the same session belong in one f.
    template <typename F> auto read(F f) {
        auto session = std::shared_ptr<PasteboardReading>(pasteboard().beginReading(std::chrono::seconds(2)));
        return onWorkerThread([session, f] { return f(*session); });
    }

    // Runs a write and checks it raised the count exactly once, synchronously and for good.
    template <typename Write> void expectOneChange(Write write) {
        // The checks below are EXPECT, not ASSERT, so a failure still reaches the disconnect at
        // the end.
        int signals = 0;
        const auto connection = QObject::connect(&pasteboard(), &Pasteboard::changed, [&] { ++signals; });
        const qint64 before = pasteboard().changeCount();
        write();
        // Checked before settle(), so a backend that counts its write only when a late notice
        // arrives fails here. The same checks after settle() catch one that counts its own write a
        // second time.
        EXPECT_EQ(pasteboard().changeCount(), before + 1);
        EXPECT_EQ(signals, 1);
        backend.settle();
        EXPECT_EQ(pasteboard().changeCount(), before + 1) << "the count rose again after the write";
        EXPECT_EQ(signals, 1);
        // The slot refers to the local `signals`, so it must not outlive this call: a later write
        // in the same test would increment a dead variable.
        QObject::disconnect(connection);
    }
};

TYPED_TEST_SUITE_P(PasteboardContract);

TYPED_TEST_P(PasteboardContract, TextIsWrittenOnceAndReadBackExactly) {
    // The outer whitespace, the non-ASCII letters and the final newline each break if a backend
    // trims, re-encodes or normalises line ends.
    const QString text = QStringLiteral("   leading spaces, ünïcødé and a tab\t\n");
    this->expectOneChange([&] { this->pasteboard().writeText(text); });
    const auto read = this->read([](PasteboardReading& r) { return r.string(1'000'000); });
    ASSERT_EQ(read.status, ReadStatus::ok);
    EXPECT_EQ(read.text, text);
}

TYPED_TEST_P(PasteboardContract, TextOverTheLimitIsTooLargeAndAtTheLimitIsRead) {
    // These are 1000 ASCII letters, so 1000 bytes in UTF-8 as well: 999 is one too few and 1000
    // just enough.
    const QString text(1000, u'a');
    this->pasteboard().writeText(text);
    // Both reads use one session, and braces evaluate left to right, so the refused read comes
    // first and must not spoil the next.
    const auto [over, at] = this->read([](PasteboardReading& r) {
        return std::pair{r.string(999).status, r.string(1000)};
    });
    EXPECT_EQ(over, ReadStatus::tooLarge);
    ASSERT_EQ(at.status, ReadStatus::ok);
    EXPECT_EQ(at.text, text);
}

TYPED_TEST_P(PasteboardContract, ColourIsWrittenWithItsText) {
    const SrgbColor color{1.0, 0.5, 0.0, 1.0};
    this->expectOneChange([&] { this->pasteboard().writeColor(color, QStringLiteral("#FF8000")); });
    const auto [read, text] = this->read([](PasteboardReading& r) {
        return std::pair{r.color(), r.string(100)};
    });
    ASSERT_TRUE(read.has_value());
    // The tolerance allows rounding to 16 bits a channel (32768 / 65535 is about 0.500008) but not
    // to 8 bits (128 / 255 is about 0.50196).
    EXPECT_NEAR(read->red, 1.0, 1e-4);
    EXPECT_NEAR(read->green, 0.5, 1e-4);
    EXPECT_NEAR(read->blue, 0.0, 1e-4);
    EXPECT_NEAR(read->alpha, 1.0, 1e-4);
    EXPECT_EQ(text.text, QStringLiteral("#FF8000"));
}

TYPED_TEST_P(PasteboardContract, ImageIsWrittenAsPngTiffAndFileURL) {
    static const char pngBytes[] = "\x89PNG\r\n\x1a\n not really a PNG, bytes are bytes";
    static const char tiffBytes[] = "II*\0 tiff bytes";
    // The explicit length drops the terminator but keeps inner zero bytes; without it the TIFF
    // bytes would end after "II*".
    const QByteArray png(pngBytes, sizeof pngBytes - 1);
    const QByteArray tiff(tiffBytes, sizeof tiffBytes - 1);
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/Vellumo Image 0123ABCD.png"));
    // Counts calls of the TIFF callback over the write and the reads together, so a backend may
    // make the TIFF early or on demand, but once.
    int tiffsMade = 0;
    this->expectOneChange([&] {
        this->pasteboard().writeImage(
            png,
            [&] {
                ++tiffsMade;
                return tiff;
            },
            file);
    });
    const auto [pngRead, tiffRead, files, text] = this->read([](PasteboardReading& r) {
        return std::tuple{r.data(clipboardformat::png, 1000), r.data(clipboardformat::tiff, 1000),
                          r.fileURLs(), r.string(1000)};
    });
    EXPECT_EQ(pngRead.status, ReadStatus::ok);
    EXPECT_EQ(pngRead.bytes, png);
    EXPECT_EQ(tiffRead.status, ReadStatus::ok);
    EXPECT_EQ(tiffRead.bytes, tiff);
    EXPECT_EQ(files, (QList<QUrl>{file}));
    EXPECT_EQ(tiffsMade, 1);
    // The file is for file managers: a text field that pastes must not receive its path.
    EXPECT_TRUE(text.status != ReadStatus::ok || text.text.isEmpty()) << text.text.toStdString();
}

TYPED_TEST_P(PasteboardContract, ImageWithoutTiffOrFileOffersOnlyPng) {
    const QByteArray png("png bytes");
    this->pasteboard().writeImage(png, nullptr, std::nullopt);
    const auto [pngRead, tiffRead, files] = this->read([](PasteboardReading& r) {
        return std::tuple{r.data(clipboardformat::png, 1000), r.data(clipboardformat::tiff, 1000),
                          r.fileURLs()};
    });
    EXPECT_EQ(pngRead.bytes, png);
    // A null callback must leave the type out altogether; offering it with empty bytes would give
    // a status of ok.
    EXPECT_EQ(tiffRead.status, ReadStatus::absent);
    EXPECT_FALSE(files.has_value());
}

TYPED_TEST_P(PasteboardContract, FilesAreWrittenForFileManagersToo) {
    const QList<QUrl> urls{QUrl::fromLocalFile(QStringLiteral("/tmp/a b.mov")),
                           QUrl::fromLocalFile(QStringLiteral("/tmp/ü/c.png"))};
    this->expectOneChange([&] { this->pasteboard().writeFileURLs(urls); });
    const auto [files, gnome] = this->read([](PasteboardReading& r) {
        return std::pair{r.fileURLs(), r.data(clipboardformat::gnomeCopiedFiles, 10'000)};
    });
    EXPECT_EQ(files, urls);
    ASSERT_TRUE(gnome.ok());
    // The first line is the operation, then one encoded URL a line with no newline after the last.
    // The space becomes %20, and ü, two bytes in UTF-8, becomes %C3%BC.
    EXPECT_EQ(gnome.bytes, "copy\nfile:///tmp/a%20b.mov\nfile:///tmp/%C3%BC/c.png");
}

TYPED_TEST_P(PasteboardContract, TypeNotOfferedIsAbsent) {
    this->pasteboard().writeText(QStringLiteral("x"));
    const auto [data, color, files] = this->read([](PasteboardReading& r) {
        return std::tuple{r.data(QStringLiteral("application/x-vellumo-not-offered"), 100).status, r.color(),
                          r.fileURLs()};
    });
    EXPECT_EQ(data, ReadStatus::absent);
    EXPECT_FALSE(color.has_value());
    EXPECT_FALSE(files.has_value());
}

// After the user clears the history, a clip we pasted is no longer offered.
TYPED_TEST_P(PasteboardContract, RelinquishingEmptiesOurOwnWrite) {
    this->pasteboard().writeText(QStringLiteral("a pasted secret"));
    const qint64 before = this->pasteboard().changeCount();
    this->pasteboard().relinquish();
    this->backend.settle();
    // Any change of the count will do, early or late, since backends may reach the empty state in
    // different ways.
    EXPECT_NE(this->pasteboard().changeCount(), before);
    const auto text = this->read([](PasteboardReading& r) { return r.string(100); });
    EXPECT_TRUE(text.status != ReadStatus::ok || text.text.isEmpty()) << text.text.toStdString();
}

// GoogleTest aborts the program if a TYPED_TEST_P of this suite is missing from this list, so a
// new test must be added here too.
REGISTER_TYPED_TEST_SUITE_P(PasteboardContract, TextIsWrittenOnceAndReadBackExactly,
                            TextOverTheLimitIsTooLargeAndAtTheLimitIsRead, ColourIsWrittenWithItsText,
                            ImageIsWrittenAsPngTiffAndFileURL, ImageWithoutTiffOrFileOffersOnlyPng,
                            FilesAreWrittenForFileManagersToo, TypeNotOfferedIsAbsent,
                            RelinquishingEmptiesOurOwnWrite);
