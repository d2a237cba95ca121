/*
 * Turns a read(2)-like source into chunks that reach the parser in stream order. With a worker,
 * run() fills free chunks and queues them, while next() and release() take them out and hand them
 * back under one mutex. Without one, next() reads on the caller's thread. Chunks are recycled, so
 * unreleased ones end up stalling the worker.
 */
#include "model/ChunkReader.h"

#include <algorithm>
#include <cerrno>

namespace clipjson {

ChunkReader::ChunkReader(Source source, std::size_t chunkBytes, bool threaded)
    : m_source(std::move(source)), m_chunkBytes(std::clamp<std::size_t>(chunkBytes, 1, kChunkSize)) {
    // The parser holds one chunk and may wait on the next; a reader thread fills the others ahead.
    const int count = threaded ? kChunks : 2;
    for (int i = 0; i < count; ++i) {
        m_chunks[i].storage.reset(new char[kHeadroom + m_chunkBytes]);
        m_free.push_back(&m_chunks[i]);
    }
    if (threaded) {
        // If this throws, m_worker stays unjoinable, which is what next() and release() test to
        // choose the unthreaded path.
        try {
            m_worker = std::thread([this] { run(); });
        } catch (...) {
            // No thread: read on the caller's thread instead.
        }
    }
}

ChunkReader::~ChunkReader() {
    if (m_worker.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            // Set under the mutex, or the worker could miss it between testing its condition and
            // sleeping.
            m_stop = true;
        }
        m_changed.notify_all();
        m_worker.join();
    }
}

ChunkReader::Chunk* ChunkReader::next() {
    if (!m_worker.joinable())
        return nextUnthreaded();
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_filled.empty() || m_done; });
    // The end counts only once the queue is empty, so chunks filled before it are still delivered.
    if (m_filled.empty())
        return nullptr;
    Chunk* c = m_filled.front();
    m_filled.pop_front();
    return c;
}

void ChunkReader::release(Chunk* c) {
    if (!c)
        return;
    if (!m_worker.joinable()) {
        m_free.push_back(c);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_free.push_back(c);
    }
    m_changed.notify_all();
}

bool ChunkReader::failed() {
    std::lock_guard lock(m_mutex);
    return m_error;
}

// Fills a chunk (short reads are retried so that every chunk but the last is full); true at the end
// of the stream or on an error.
bool ChunkReader::fill(Chunk& c) {
    c.size = 0;
    while (c.size < m_chunkBytes) {
        const ssize_t got = m_source(c.data() + c.size, m_chunkBytes - c.size);
        if (got < 0 && errno == EINTR)
            continue;
        // Bytes read before the end or an error stay counted in c.size and still reach the parser.
        if (got <= 0) {
            if (got < 0) {
                std::lock_guard lock(m_mutex);
                m_error = true;
            }
            return true;
        }
        c.size += static_cast<std::size_t>(got);
    }
    return false;
}

ChunkReader::Chunk* ChunkReader::nextUnthreaded() {
    if (m_done)
        return nullptr;
    // The caller must have left a chunk free: back() on an empty vector is undefined.
    Chunk* c = m_free.back();
    m_free.pop_back();
    m_done = fill(*c);
    if (c->size == 0) {
        m_free.push_back(c);
        return nullptr;
    }
    return c;
}

void ChunkReader::run() {
    for (;;) {
        Chunk* c = nullptr;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_free.empty() || m_stop; });
            if (m_stop)
                return;
            c = m_free.back();
            m_free.pop_back();
        }
        // Runs unlocked, so the parser can go on meanwhile; fill() takes the mutex itself on an
        // error.
        const bool end = fill(*c);
        {
            std::lock_guard lock(m_mutex);
            if (c->size > 0)
                m_filled.push_back(c);
            else
                m_free.push_back(c);
            // Shares the push's locked section, so next() can't see the end without the last
            // chunk.
            m_done = end;
        }
        m_changed.notify_all();
        if (end)
            return;
    }
}

} // namespace clipjson
