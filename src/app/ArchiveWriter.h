#pragma once

#include "model/ClipPersistence.h"

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// Writes snapshots of the stack to the archive on a thread of its own, one at a time and in the order
// they were taken, so that the main thread never waits for encoding or disk. A snapshot that a newer
// one replaces before its write began is skipped: the file ends up holding the newest stack either
// way, and a burst of changes costs one or two writes instead of one each.
//
// A write that fails (a full disk, a folder made read-only) leaves the old archive whole; each write
// is of the whole stack, so the next one also carries every clip the failed one missed.
class ArchiveWriter : public QObject {
    Q_OBJECT

  public:
    explicit ArchiveWriter(ClipPersistence persistence);
    // Waits, without a time bound, for the write in progress and the newest pending snapshot. Every write
    // replaces the file atomically, so a process killed during the wait still leaves the previous or
    // the new archive, never a broken one; leaving earlier would lose the user's last change.
    ~ArchiveWriter() override;
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    // Main thread: hands over a copy of the stack (cheap: clips share their data). Never blocks on a
    // write.
    void schedule(QList<Clip> snapshot);

    // Waits until nothing is pending or being written.
    void waitUntilIdle();
    // The same, at most `timeout`; true if all was written.
    bool waitUntilIdle(std::chrono::milliseconds timeout);

    // Snapshots written so far (skipped and failed ones are not counted).
    int writesCompleted() const;
    // Whether the last write that ended failed, so that the archive lags behind the stack it was given.
    bool lastWriteFailed() const;

  Q_SIGNALS:
    // After each write, from the writer's thread (a queued connection brings it to the receiver's):
    // whether it was saved, and if not why, in the system's words.
    void written(bool saved, const QString& reason);

  private:
    // Shared with the thread.
    struct State {
        explicit State(ClipPersistence persistence) : persistence(std::move(persistence)) {}
        const ClipPersistence persistence;
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable idle;
        std::optional<QList<Clip>> pending;
        bool writing = false;
        bool stopping = false;
        int writesCompleted = 0;
        bool lastWriteFailed = false;
    };
    static void run(const std::shared_ptr<State>& state, ArchiveWriter* writer);

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};
