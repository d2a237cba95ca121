#include "panel/ThumbnailCache.h"

#include "capture/ClipboardImage.h"
#include "model/ThreadAffinity.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QMetaObject>

#ifdef __GLIBC__
#include <malloc.h>
#endif

ThumbnailCache::ThumbnailCache(QObject* parent) : QObject(parent) {
    m_pool.setMaxThreadCount(1);
}

ThumbnailCache::~ThumbnailCache() {
    // Workers post their results to this object: they must be done before it goes. Results already
    // posted are dropped with the object's pending events.
    m_pool.waitForDone();
}

std::optional<QImage> ThumbnailCache::thumbnail(const QUuid& id, const QByteArray& png, int pixelSide) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    Entry& entry = m_entries[id];
    if (entry.failed || entry.pending)
        return std::nullopt;
    if (!entry.image.isNull() && entry.pixelSide == pixelSide)
        return entry.image;

    // New, or wanted at another pixel ratio: make it (again) in the background. The bytes are shared,
    // not copied, into the worker.
    entry.pending = true;
    entry.pixelSide = pixelSide;
    entry.image = QImage();
    m_pool.start([this, id, png, pixelSide] {
        const std::optional<QImage> image = makeThumbnail(png, pixelSide);
#ifdef __GLIBC__
        // The full-size decode was freed just now, but glibc keeps such blocks in this thread's arena
        // once its mmap threshold has grown; hand the pages back rather than hold tens of megabytes.
        malloc_trim(0);
#endif
        QMetaObject::invokeMethod(
            this, [this, id, pixelSide, image] { deliver(id, pixelSide, image); }, Qt::QueuedConnection);
    });
    return std::nullopt;
}

void ThumbnailCache::deliver(const QUuid& id, int pixelSide, const std::optional<QImage>& image) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    const auto it = m_entries.find(id);
    if (it == m_entries.end() || it->pixelSide != pixelSide)
        return; // forgotten or asked again at another size meanwhile
    it->pending = false;
    if (image) {
        it->image = *image;
    } else {
        it->failed = true;
        it->image = QImage();
    }
    Q_EMIT thumbnailReady(id);
}

bool ThumbnailCache::hasFailed(const QUuid& id) const {
    const auto it = m_entries.constFind(id);
    return it != m_entries.cend() && it->failed;
}

bool ThumbnailCache::isPending(const QUuid& id) const {
    const auto it = m_entries.constFind(id);
    return it != m_entries.cend() && it->pending;
}

void ThumbnailCache::retainOnly(const QSet<QUuid>& ids) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // A pending entry stays until its result arrives, so that the result is not taken for a
        // request made after it.
        if (!ids.contains(it.key()) && !it->pending)
            it = m_entries.erase(it);
        else
            ++it;
    }
}

void ThumbnailCache::waitForPending() {
    VELLUMO_ASSERT_OWN_THREAD(this);
    m_pool.waitForDone();
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

std::optional<QImage> ThumbnailCache::makeThumbnail(const QByteArray& png, int pixelSide) {
    if (pixelSide <= 0)
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    // Image clips hold PNG bytes: the decoder is fixed, never picked by sniffing the content.
    QImageReader reader(&buffer, "png");
    reader.setDecideFormatFromContent(false);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || qint64(size.width()) * size.height() > defaultMaximumPixels())
        return std::nullopt;

    // Scale so the shorter side fills the square, then keep its middle: "scaled to fill".
    const double scale = double(pixelSide) / std::min(size.width(), size.height());
    const QSize scaled(std::max(pixelSide, qRound(size.width() * scale)),
                       std::max(pixelSide, qRound(size.height() * scale)));
    reader.setScaledSize(scaled);
    reader.setScaledClipRect(
        QRect((scaled.width() - pixelSide) / 2, (scaled.height() - pixelSide) / 2, pixelSide, pixelSide));
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}
