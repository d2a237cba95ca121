#include "model/Descriptor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    explicit Pipe(int flags = 0) { EXPECT_EQ(::pipe2(fds, O_CLOEXEC | flags), 0); }
    ~Pipe() {
        closeWriteEnd();
        if (fds[0] >= 0)
            ::close(fds[0]);
    }
    void closeWriteEnd() {
        if (fds[1] >= 0)
            ::close(std::exchange(fds[1], -1));
    }
};

} // namespace

// A full non-blocking pipe stops the write with EAGAIN, having written what fitted: the count is where
// the caller resumes once the reader has taken some (the Wayland clipboard's writes to a slow reader).
TEST(Descriptor, AWriteToAFullPipeSaysHowFarItGotAndWhy) {
    Pipe pipe(O_NONBLOCK);
    const int capacity = ::fcntl(pipe.fds[1], F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    QByteArray bytes(capacity + 1000, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);

    const std::size_t written =
        descriptor::writeAll(pipe.fds[1], bytes.constData(), std::size_t(bytes.size()));
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(written, std::size_t(capacity));
    QByteArray received(capacity, '\0');
    ASSERT_EQ(::read(pipe.fds[0], received.data(), std::size_t(capacity)), capacity);
    EXPECT_EQ(received, bytes.left(capacity));

    // Drained, the rest goes in whole.
    EXPECT_TRUE(descriptor::writeAll(pipe.fds[1], bytes.mid(capacity)));
    pipe.closeWriteEnd();
    EXPECT_EQ(descriptor::readAll(pipe.fds[0], capacity), bytes.mid(capacity));
}

// Read to the end, up to the cap and not a byte past it: a larger input is refused whole, never cut short.
TEST(Descriptor, AReadTakesEverythingUpToItsCapAndRefusesMore) {
    const struct {
        const char* name;
        qsizetype size;
        bool read;
    } cases[] = {{"empty", 0, true}, {"exactly the cap", 5000, true}, {"one byte over", 5001, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe pipe;
        const QByteArray bytes(c.size, 'x');
        ASSERT_TRUE(descriptor::writeAll(pipe.fds[1], bytes));
        pipe.closeWriteEnd();
        const std::optional<QByteArray> read = descriptor::readAll(pipe.fds[0], 5000);
        EXPECT_EQ(read, c.read ? std::optional<QByteArray>(bytes) : std::nullopt);
    }
}
