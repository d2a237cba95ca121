/*
 * Checks how encoded pictures become square thumbnails, first through the static makeThumbnail()
 * and then through the cache that runs the decodes in the background. A first request returns
 * nothing and starts a decode; waiting for it delivers the signal, and the next request with the
 * same id and size is answered at once.
 */
#include "panel/ThumbnailCache.h"
#include "PanelHarness.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// A PNG whose header claims `width` x `height` pixels followed by nothing decodable.
QByteArray pngHeaderClaiming(quint32 width, quint32 height) {
    // Starts from a real picture, so that the signature and the chunk structure are genuine and
    // only the size is changed.
    QByteArray png = panelharness::picturePng(4, 4);
    // Writes a number with its highest byte first, as PNG stores it: 100000 becomes 00 01 86 A0.
    auto put = [&](int at, quint32 v) {
        png[at] = char(v >> 24);
        png[at + 1] = char(v >> 16);
        png[at + 2] = char(v >> 8);
        png[at + 3] = char(v);
    };
    // The signature takes 8 bytes and the chunk's length and type 4 each, so the width starts at
    // 16 and the height at 20.
    put(16, width); // IHDR width and height (the CRC no longer matches, which a decoder may also refuse)
    put(20, height);
    return png;
}

} // namespace

TEST(ThumbnailCacheTest, MakesSquareThumbnailsAndRefusesWhatCaptureWouldRefuse) {
    const struct {
        const char* name;
        QByteArray bytes;
        bool decodes;
    } cases[] = {
        {"wide picture", panelharness::picturePng(320, 200), true},
        {"tall picture", panelharness::picturePng(90, 400), true},
        {"tiny picture", panelharness::picturePng(3, 3), true},
        {"not an image", QByteArray("GIF89a not a png"), false},
        {"empty", QByteArray(), false},
        {"header over the pixel limit", pngHeaderClaiming(100'000, 100'000), false},
    };
    for (const auto& c : cases) {
        // The last case claims ten billion pixels, which must be refused. Refusal means nullopt,
        // not an empty image.
        const std::optional<QImage> thumb = ThumbnailCache::makeThumbnail(c.bytes, 60);
        EXPECT_EQ(thumb.has_value(), c.decodes) << c.name;
        if (thumb) {
            EXPECT_EQ(thumb->size(), QSize(60, 60)) << c.name;
        }
    }
}

TEST(ThumbnailCacheTest, DecodesOnceOffTheMainThreadAndAnswersFromTheCache) {
    ThumbnailCache cache;
    // Connected before the first request, so no signal can be missed.
    QSignalSpy ready(&cache, &ThumbnailCache::thumbnailReady);
    const QUuid id = QUuid::createUuid();
    const QByteArray png = panelharness::picturePng(320, 200);

    EXPECT_FALSE(cache.thumbnail(id, png, 60));
    EXPECT_TRUE(cache.isPending(id));
    EXPECT_FALSE(cache.thumbnail(id, png, 60)) << "a second ask while pending starts nothing new";
    cache.waitForPending();
    // Two requests but one signal: the second joined the decode already under way.
    ASSERT_EQ(ready.count(), 1);
    EXPECT_EQ(ready.at(0).at(0).toUuid(), id);
    const std::optional<QImage> thumb = cache.thumbnail(id, png, 60);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->size(), QSize(60, 60));

    // Another pixel ratio makes it again; forgetting the clip drops it.
    EXPECT_FALSE(cache.thumbnail(id, png, 90));
    cache.waitForPending();
    EXPECT_EQ(cache.thumbnail(id, png, 90)->size(), QSize(90, 90));
    cache.retainOnly({});
    EXPECT_FALSE(cache.thumbnail(id, png, 90));
    cache.waitForPending();
    // One signal for size 60, one for 90, and one for 90 again after the clip was forgotten.
    EXPECT_EQ(ready.count(), 3);
}
