#include "app/InstanceChannel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

int openDescriptors() {
    return int(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

// Lowers this process's soft limit on descriptors for the length of a test: running out of them is
// what ended the channel, and a low limit makes that take a few hundred connections, not thousands.
class DescriptorLimit {
  public:
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = std::min(soft, m_saved.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

  private:
    rlimit m_saved{};
};

sockaddr_un addressOf(const QString& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    std::memcpy(address.sun_path, native.constData(), std::size_t(native.size()));
    return address;
}

// A client of the channel that speaks through plain system calls (blocking): usable after fork().
int connectTo(const sockaddr_un& address) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A listener that stopped accepting would otherwise keep connect() waiting for ever.
    const timeval wait{5, 0};
    if (fd >= 0)
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the other end closed `fd` (read gives end of file or an error), without blocking.
bool closedByPeer(int fd) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 0) != 1)
        return false;
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

// Another process of this user, with descriptors of its own: runs `body` after fork() (system calls
// only) and tells the parent one byte through report().
class ClientProcess {
  public:
    template <typename Body> explicit ClientProcess(Body body) {
        int toParent[2];
        int toChild[2];
        if (::pipe2(toParent, O_CLOEXEC) != 0 || ::pipe2(toChild, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(toParent[0]);
            ::close(toChild[1]);
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = limit.rlim_max; // the parent's lowered limit is not ours
            ::setrlimit(RLIMIT_NOFILE, &limit);
            const char byte = body();
            (void)!::write(toParent[1], &byte, 1);
            char ignored;
            (void)!::read(toChild[0], &ignored, 1); // holds everything until the parent is done
            ::_exit(0);
        }
        ::close(toParent[1]);
        ::close(toChild[0]);
        m_report = toParent[0];
        m_release = toChild[1];
    }
    ~ClientProcess() {
        ::close(m_release);
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL); // it has nothing to clean up, and may be stuck in connect()
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_report);
    }
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    // Runs the event loop (where the channel lives) until the child has reported; 0 if it did not.
    char report() {
        char byte = 0;
        (void)QTest::qWaitFor( // a timeout shows as 0
            [&] {
                pollfd entry{m_report, POLLIN, 0};
                return ::poll(&entry, 1, 0) == 1 && ::read(m_report, &byte, 1) == 1;
            },
            30000);
        return byte;
    }

  private:
    pid_t m_pid = -1;
    int m_report = -1;
    int m_release = -1;
};

class InstanceChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = dir.filePath(QStringLiteral(".socket"));
        QObject::connect(&channel, &InstanceChannel::commandReceived, [this](const QByteArray& command) {
            ++reported;
            toggles += command == "toggle";
        });
        ASSERT_TRUE(channel.listen(path)) << qPrintable(channel.error());
    }

    // Runs `call` on another thread, as a second launch would, while this one runs the channel's event
    // loop.
    template <typename Call> static auto fromAnotherThread(Call call) {
        std::optional<decltype(call())> result;
        std::atomic<bool> done{false};
        std::thread sender([&] {
            result = call();
            done = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 20000));
        sender.join();
        return result.value();
    }

    // A `vellumo --toggle` (or another command).
    bool sendToggle(const QByteArray& command = "toggle") {
        return fromAnotherThread([&] { return InstanceChannel::send(path, command, 10000); });
    }
    InstanceChannel::Answer ask(const QString& at, const QByteArray& command = "toggle",
                                std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        return fromAnotherThread([&] { return InstanceChannel::ask(at, command, timeout); });
    }

    QTemporaryDir dir;
    QString path;
    InstanceChannel channel{{"toggle"}};
    int toggles = 0;
    int reported = 0; // commands of any kind
};

// A command this instance does not run (an older instance asked by a newer launch) is refused, so the
// sender can say so, and never reaches the listener.
TEST_F(InstanceChannelTest, OnlyTheGivenCommandsAreConfirmedAndReported) {
    EXPECT_FALSE(sendToggle("settings"));
    EXPECT_FALSE(sendToggle("togglex"));
    EXPECT_EQ(reported, 0);
    EXPECT_TRUE(sendToggle("toggle"));
    EXPECT_EQ(reported, 1);
}

// A socket made with plain system calls at `path`: listening (never accepting) or, when not, left as
// a crashed instance leaves it.
int rawSocket(const QString& path, bool listening) {
    const sockaddr_un address = addressOf(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(fd, 8) != 0))
        ADD_FAILURE() << "cannot make a socket at " << qPrintable(path);
    return fd;
}

// How many connections wait to be accepted at a listening `fd`, taken and closed.
int takePending(int fd) {
    int count = 0;
    for (int client; (client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++count)
        ::close(client);
    return count;
}

// The first question of a second launch, answered by the channel itself or by what else can be found
// at the socket's place: only "ok" lets the launch end; each other answer sends it on to a full start,
// which must know whether the command may still run.
TEST_F(InstanceChannelTest, AskTellsEachKindOfAnswerApart) {
    using Answer = InstanceChannel::Answer;
    EXPECT_EQ(ask(path), Answer::ok);
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(ask(path, "settings"), Answer::unknown);
    EXPECT_EQ(reported, 1);

    EXPECT_EQ(ask(dir.filePath(QStringLiteral("missing.socket"))), Answer::noInstance);
    const QString stale = dir.filePath(QStringLiteral("stale.socket"));
    ::close(rawSocket(stale, false));
    EXPECT_EQ(ask(stale), Answer::noInstance);

    // An instance whose main thread is held (stopped, or a clipboard read that takes seconds): the
    // connection is queued and the command written, but nothing answers.
    const QString silent = dir.filePath(QStringLiteral("silent.socket"));
    const int listener = rawSocket(silent, true);
    EXPECT_EQ(ask(silent, "toggle", std::chrono::milliseconds(200)), Answer::noAnswer);
    EXPECT_EQ(takePending(listener), 1);
    // Closed unanswered, as the channel does when all its places are taken.
    std::thread closer([listener] {
        pollfd entry{listener, POLLIN, 0};
        if (::poll(&entry, 1, 10000) == 1)
            ::close(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    });
    const Answer closed = ask(silent);
    closer.join();
    EXPECT_EQ(closed, Answer::turnedAway);
    ::close(listener);
    EXPECT_EQ(toggles, 1);
}

// A socket in a folder that other users may write to could be theirs: nothing is sent there, and the
// launch goes on to a full start, which makes the folder private or refuses it.
TEST_F(InstanceChannelTest, AskSendsNothingOutsideAPrivateFolder) {
    const QString shared = dir.filePath(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(shared));
    InstanceChannel other{{"toggle"}};
    int heard = 0;
    QObject::connect(&other, &InstanceChannel::commandReceived, [&heard] { ++heard; });
    ASSERT_TRUE(other.listen(shared + QStringLiteral("/.socket")));
    for (const mode_t mode : {mode_t(0777), mode_t(0770), mode_t(0702)}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), mode), 0);
        EXPECT_EQ(ask(shared + QStringLiteral("/.socket")), InstanceChannel::Answer::notPrivate);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0750), 0);
    EXPECT_EQ(ask(shared + QStringLiteral("/.socket")), InstanceChannel::Answer::ok);
    EXPECT_EQ(heard, 1);
}

// Another process of the user holds hundreds of connections that never say anything, more than this
// process has descriptors to spare: a shortcut's --toggle still gets through, the socket stays, and a
// connection that stays silent is closed.
TEST_F(InstanceChannelTest, SilentConnectionsCannotWearItOut) {
    const int spare = 64;
    DescriptorLimit limit(rlim_t(openDescriptors() + spare));
    const sockaddr_un address = addressOf(path);
    const int held = 5 * spare; // far more than the channel keeps open, and than this process can hold
    ClientProcess flood([&address, held] {
        for (int i = 0; i < held; ++i)
            connectTo(address); // held open until the process ends
        return 'c';
    });
    ASSERT_EQ(flood.report(), 'c');

    EXPECT_TRUE(sendToggle());
    EXPECT_EQ(toggles, 1);
    EXPECT_TRUE(QFile::exists(path));

    const int silent = connectTo(address);
    ASSERT_GE(silent, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return closedByPeer(silent); }, 10000));
    ::close(silent);
}

// When the process has no descriptor left (for reasons not the channel's), a waiting --toggle is
// served once one is free again, and the channel goes on listening.
TEST_F(InstanceChannelTest, RunningOutOfDescriptorsOnlyDelaysACommand) {
    const sockaddr_un address = addressOf(path);
    int client = -1;
    {
        DescriptorLimit limit(rlim_t(openDescriptors() + 8));
        client = connectTo(address);
        ASSERT_GE(client, 0);
        ASSERT_EQ(::write(client, "toggle\n", 7), 7);
        std::vector<int> filler;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            filler.push_back(fd);
        ASSERT_EQ(errno, EMFILE);
        // The channel tries to accept the command meanwhile, and cannot.
        QTest::qWait(500);
        EXPECT_EQ(toggles, 0);
        for (const int fd : filler)
            ::close(fd);
    }
    QByteArray reply;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            char buffer[16];
            const ssize_t n = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                reply.append(buffer, n);
            return n == 0 || (n < 0 && errno != EAGAIN) || reply.endsWith('\n');
        },
        10000));
    ::close(client);
    EXPECT_EQ(reply, "ok\n");
    EXPECT_EQ(toggles, 1);
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(sendToggle());
}

} // namespace
