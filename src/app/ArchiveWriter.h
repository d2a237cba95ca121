#pragma once

#include "model/ClipPersistence.h"

#include <QList>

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
class ArchiveWriter {
  public:
    explicit ArchiveWriter(ClipPersistence persistence);
    // Waits for the write in progress and the newest pending snapshot, at most shutdownBound. A write
    // that takes longer is left to finish on its own while the process ends: every write replaces the
    // file atomically, so the archive then holds the previous stack, never a broken one.
    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    // Main thread: hands over a copy of the stack (cheap: clips share their data). Never blocks on a
    // write.
    void schedule(QList<Clip> snapshot);

    // Waits until nothing is pending or being written, at most `timeout`; true if all was written.
    bool waitUntilIdle(std::chrono::milliseconds timeout);

    // Snapshots written so far (skipped ones are not counted).
    int writesCompleted() const;

    static constexpr std::chrono::milliseconds shutdownBound{5000};

  private:
    // Shared with the thread, which may outlive this object by the end of a slow last write.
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
    };
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};
