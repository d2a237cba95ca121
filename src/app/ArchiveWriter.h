#pragma once

#include "model/ClipPersistence.h"

#include <QList>

#include <chrono>
#include <condition_variable>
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
    // Finishes the write in progress and the newest pending snapshot (bounded), then stops.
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
    void run();

    const ClipPersistence m_persistence;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::optional<QList<Clip>> m_pending;
    bool m_writing = false;
    bool m_stopping = false;
    int m_writesCompleted = 0;
    std::thread m_thread;
};
