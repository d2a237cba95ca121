#include "app/ArchiveWriter.h"

#include <sys/resource.h>
#include <unistd.h>

ArchiveWriter::ArchiveWriter(ClipPersistence persistence) : m_persistence(std::move(persistence)) {
    m_thread = std::thread([this] { run(); });
}

ArchiveWriter::~ArchiveWriter() {
    waitUntilIdle(shutdownBound);
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void ArchiveWriter::schedule(QList<Clip> snapshot) {
    {
        std::lock_guard lock(m_mutex);
        m_pending = std::move(snapshot);
    }
    m_wake.notify_one();
}

bool ArchiveWriter::waitUntilIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(lock, timeout, [this] { return !m_pending && !m_writing; });
}

int ArchiveWriter::writesCompleted() const {
    std::lock_guard lock(m_mutex);
    return m_writesCompleted;
}

void ArchiveWriter::run() {
    // A background chore: let whatever the user is doing go first.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || m_pending; });
        if (!m_pending)
            return; // stopping with nothing left to write
        QList<Clip> snapshot = std::move(*m_pending);
        m_pending.reset();
        m_writing = true;
        lock.unlock();

        m_persistence.save(snapshot);
        snapshot.clear(); // release image data outside the lock

        lock.lock();
        m_writing = false;
        ++m_writesCompleted;
        if (!m_pending)
            m_idle.notify_all();
    }
}
