#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Small square thumbnails of image clips for the panel's rows, by clip id. A paint never decodes: the
// first ask starts a decode on a worker thread and answers nothing; when the small image is ready,
// `thumbnailReady` is emitted on the owner's thread and the next ask returns it. Decoding is bounded
// like capture's: a PNG header claiming more pixels than capture would accept is refused before any
// pixel is read. Main thread only, apart from the workers it runs itself.
class ThumbnailCache : public QObject {
    Q_OBJECT

  public:
    explicit ThumbnailCache(QObject* parent = nullptr);
    ~ThumbnailCache() override;

    // The thumbnail of `png`, `pixelSide` device pixels square, cropped to fill; nothing while it is
    // being made or when the bytes do not decode (`hasFailed`).
    std::optional<QImage> thumbnail(const QUuid& id, const QByteArray& png, int pixelSide);
    bool hasFailed(const QUuid& id) const;
    bool isPending(const QUuid& id) const;

    // Forgets the clips that are no longer in the stack.
    void retainOnly(const QSet<QUuid>& ids);

    // Blocks until the workers are idle and their results delivered (benchmarks and tests).
    void waitForPending();

    // Decodes and scales one image; what the workers run. Nothing when it does not decode or is too big.
    static std::optional<QImage> makeThumbnail(const QByteArray& png, int pixelSide);

  Q_SIGNALS:
    void thumbnailReady(const QUuid& id);

  private:
    struct Job {
        QUuid id;
        QByteArray png;
        int pixelSide = 0;
        std::optional<QImage> image; // the result
    };

    void workerLoop();
    void deliverResults();
    void deliver(const Job& done);

    struct Entry {
        int pixelSide = 0;
        bool pending = false;
        bool failed = false;
        QImage image;
    };
    QHash<QUuid, Entry> m_entries; // main thread only

    // One worker thread, started on the first request: a full-size decode of a large screenshot takes
    // tens of megabytes for a moment, so they run one at a time. Jobs and results pass under the mutex;
    // a queued call tells the owner's thread that results are waiting.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    std::vector<Job> m_results;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_worker;
};
