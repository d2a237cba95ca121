#include "app/ArchiveWriter.h"

#include <sys/resource.h>
#include <unistd.h>

ArchiveWriter::ArchiveWriter(ClipPersistence persistence)
    : m_state(std::make_shared<State>(std::move(persistence))) {
    // The thread ends in the destructor, before the QObject it emits from is gone.
    m_thread = std::thread([state = m_state, this] { run(state, this); });
}

ArchiveWriter::~ArchiveWriter() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
    // The thread writes what is pending before it stops: no bound, however long the last save takes.
    m_thread.join();
}

void ArchiveWriter::schedule(QList<Clip> snapshot) {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->pending = std::move(snapshot);
    }
    m_state->wake.notify_one();
}

void ArchiveWriter::waitUntilIdle() {
    std::unique_lock lock(m_state->mutex);
    m_state->idle.wait(lock, [this] { return !m_state->pending && !m_state->writing; });
}

bool ArchiveWriter::waitUntilIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_state->mutex);
    return m_state->idle.wait_for(lock, timeout, [this] { return !m_state->pending && !m_state->writing; });
}

int ArchiveWriter::writesCompleted() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->writesCompleted;
}

bool ArchiveWriter::lastWriteFailed() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->lastWriteFailed;
}

void ArchiveWriter::run(const std::shared_ptr<State>& state, ArchiveWriter* writer) {
    // A background chore: let whatever the user is doing go first.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&] { return state->stopping || state->pending; });
        if (!state->pending)
            return; // stopping with nothing left to write
        QList<Clip> snapshot = std::move(*state->pending);
        state->pending.reset();
        state->writing = true;
        lock.unlock();

        QString reason;
        const bool saved = state->persistence.save(snapshot, &reason);
        // Image data goes outside the lock. A new empty list rather than clear(): clear() decides on a
        // relaxed read of the share count and destroys the clips in place when it sees no other holder,
        // which does not order it after the main thread's last reads of a list it has just detached
        // from (ThreadSanitizer reports it); dropping the reference synchronises on the count.
        snapshot = QList<Clip>();
        Q_EMIT writer->written(saved, reason);

        lock.lock();
        state->writing = false;
        state->lastWriteFailed = !saved;
        if (saved)
            ++state->writesCompleted;
        if (!state->pending)
            state->idle.notify_all();
    }
}
