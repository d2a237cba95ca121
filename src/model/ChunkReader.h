#pragma once

#include <sys/types.h>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace clipjson {

// A byte stream (the archive file) read in fixed-size chunks, optionally by a second thread, so that
// the kernel's copy into the read buffer overlaps the parsing and Base64 decoding of the previous
// chunk: on a big archive this takes the read's whole cost off the loading thread's critical path.
// Each chunk has some headroom in front of its data, where the parser can carry the last few bytes
// of the previous chunk (a token that straddles two chunks).
class ChunkReader {
  public:
    static constexpr std::size_t kHeadroom = 64;
    static constexpr std::size_t kChunkSize = std::size_t(256) << 10; // stays in the L2 cache
    static constexpr int kChunks = 6;

    struct Chunk {
        std::unique_ptr<char[]> storage;
        std::size_t size = 0;
        char* data() { return storage.get() + kHeadroom; }
    };

    // Where the bytes come from: like read(2), the count read, 0 at the end, negative on an error.
    using Source = std::function<ssize_t(char* into, std::size_t size)>;

    // Chunks of `chunkBytes` (at most kChunkSize; tests and fuzzing use tiny ones).
    ChunkReader(Source source, std::size_t chunkBytes, bool threaded);
    ~ChunkReader();

    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    // The next chunk with data, or nullptr at the end of the stream (or on a read error). The caller
    // owns it until it hands it back with release().
    Chunk* next();
    void release(Chunk* c);

    bool failed();

  private:
    bool fill(Chunk& c);
    Chunk* nextUnthreaded();
    void run();

    Source m_source;
    std::size_t m_chunkBytes;
    std::array<Chunk, kChunks> m_chunks;
    std::vector<Chunk*> m_free;  // chunks the reader may fill
    std::deque<Chunk*> m_filled; // chunks waiting for the parser, in stream order
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_worker;
    bool m_stop = false;
    bool m_done = false;
    bool m_error = false;
};

} // namespace clipjson
