#include "panel/ThumbnailCache.h"

#include "model/HeapRelease.h"
#include "model/ImageLimits.h"
#include "model/ThreadAffinity.h"

#include <QBuffer>
#include <QImageReader>
#include <QMetaObject>

ThumbnailCache::ThumbnailCache(QObject* parent) : QObject(parent) {}

ThumbnailCache::~ThumbnailCache() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    if (m_worker.joinable())
        m_worker.join();
    // A queued call that announced results may still be pending: it goes with this object's events.
}

std::optional<QImage> ThumbnailCache::thumbnail(const QUuid& id, const QByteArray& png, int pixelSide) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    Entry& entry = m_entries[id];
    if (entry.failed || entry.pending)
        return std::nullopt;
    if (!entry.image.isNull() && entry.pixelSide == pixelSide)
        return entry.image;

    // New, or wanted at another pixel ratio: make it (again) in the background. The bytes are shared,
    // not copied, with the worker.
    entry.pending = true;
    entry.pixelSide = pixelSide;
    entry.image = QImage();
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(Job{id, png, pixelSide, std::nullopt});
        if (!m_worker.joinable())
            m_worker = std::thread([this] { workerLoop(); });
    }
    m_wake.notify_one();
    return std::nullopt;
}

void ThumbnailCache::workerLoop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        if (m_stop)
            return;
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_busy = true;
        lock.unlock();

        job.image = makeThumbnail(job.png, job.pixelSide);
        job.png = QByteArray(); // the clip's bytes are the store's business again
        // The full-size decode was freed just now; where the allocator still kept such blocks in this
        // thread's arena (its mmap threshold grown), hand the pages back rather than hold tens of
        // megabytes.
        heaprelease::returnFreedMemory();

        lock.lock();
        const bool announce = m_results.empty();
        m_results.push_back(std::move(job));
        m_busy = false;
        if (m_jobs.empty())
            m_idle.notify_all();
        if (announce)
            QMetaObject::invokeMethod(
                this, [this] { deliverResults(); }, Qt::QueuedConnection);
    }
}

void ThumbnailCache::deliverResults() {
    VELLUMO_ASSERT_OWN_THREAD(this);
    std::vector<Job> results;
    {
        std::lock_guard lock(m_mutex);
        results.swap(m_results);
    }
    for (const Job& done : results)
        deliver(done);
}

void ThumbnailCache::deliver(const Job& done) {
    VELLUMO_ASSERT_OWN_THREAD(this);
    const auto it = m_entries.find(done.id);
    if (it == m_entries.end() || !it->pending || it->pixelSide != done.pixelSide)
        return; // forgotten, or asked again at another size meanwhile
    it->pending = false;
    if (done.image) {
        it->image = *done.image;
    } else {
        it->failed = true;
        it->image = QImage();
    }
    Q_EMIT thumbnailReady(done.id);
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
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_jobs.empty() && !m_busy; });
    }
    deliverResults();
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
    if (!size.isValid() || size.isEmpty() || qint64(size.width()) * size.height() > maximumImagePixels)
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
