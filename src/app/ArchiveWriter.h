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
    // Waits, without a time bound, for the write in progress and the newest pending snapshot. Every write
    // replaces the file atomically, so a process killed during the wait still leaves the previous or
    // the new archive, never a broken one; leaving earlier would lose the user's last change.
    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    // Main thread: hands over a copy of the stack (cheap: clips share their data). Never blocks on a
    // write.
    void schedule(QList<Clip> snapshot);

    // Waits until nothing is pending or being written.
    void waitUntilIdle();
    // The same, at most `timeout`; true if all was written.
    bool waitUntilIdle(std::chrono::milliseconds timeout);

    // Snapshots written so far (skipped ones are not counted).
    int writesCompleted() const;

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
    };
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};
