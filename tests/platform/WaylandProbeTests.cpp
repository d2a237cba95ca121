// The probe against the headless sway of scripts/with-wayland-session (sway 1.7 on Debian 12 offers
// wlr data control 2, foreign toplevels 3 and a virtual keyboard), and against sockets where no
// compositor answers: those must come back as "none", promptly, whatever the other end does.

#include "platform/wayland/WaylandProbe.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Sets (or, with nullopt, removes) an environment variable for the scope.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, std::optional<QByteArray> value)
        : name(name), saved(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt) {
        value ? qputenv(name, *value) : qunsetenv(name);
    }
    ~ScopedEnvironment() { saved ? qputenv(name, *saved) : qunsetenv(name); }

  private:
    const char* name;
    std::optional<QByteArray> saved;
};

TEST(WaylandProbeTest, SeesTheManagersOfSway) {
    const WaylandOffer offer = WaylandProbe::probeSession();
    ASSERT_TRUE(offer.connected) << offer.failure.toStdString();
    EXPECT_EQ(offer.usableVersion(WaylandManager::WlrDataControl), 2u);
    EXPECT_EQ(offer.usableVersion(WaylandManager::ForeignToplevel), 3u);
    EXPECT_EQ(offer.usableVersion(WaylandManager::VirtualKeyboard), 1u);
    EXPECT_EQ(offer.offeredVersion(WaylandManager::ExtDataControl), 0u); // came after sway 1.7
    EXPECT_EQ(offer.seatCount(), 1);
    EXPECT_TRUE(offer.offersDataControl());
    const QString description = offer.describe();
    for (const char* name : {"zwlr_data_control_manager_v1 v", "zwlr_foreign_toplevel_manager_v1 v",
                             "zwp_virtual_keyboard_manager_v1 v"})
        EXPECT_TRUE(description.contains(QLatin1String(name))) << description.toStdString();
    // The generated code names the interfaces: a typo in our protocol files would show here.
    EXPECT_EQ(WaylandProbe::interfaceName(WaylandManager::ExtDataControl), "ext_data_control_manager_v1");
    EXPECT_EQ(WaylandProbe::describedVersion(WaylandManager::WlrDataControl), 2u);
}

// WAYLAND_DISPLAY may be a name in the runtime folder rather than a path (what compositors set).
TEST(WaylandProbeTest, FindsADisplayNameInTheRuntimeFolder) {
    const QFileInfo socket(qEnvironmentVariable("WAYLAND_DISPLAY"));
    ASSERT_TRUE(socket.isAbsolute());
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", QFile::encodeName(socket.absolutePath()));
    ScopedEnvironment display("WAYLAND_DISPLAY", QFile::encodeName(socket.fileName()));
    const WaylandOffer offer = WaylandProbe::probeSession();
    EXPECT_TRUE(offer.connected) << offer.failure.toStdString();
    EXPECT_TRUE(offer.offersDataControl());
}

// A Unix socket in a folder of its own where something other than a compositor listens.
class NotACompositor {
  public:
    enum class Behaviour {
        NeverAccepts, // a hung compositor: the connection is queued and nothing ever answers
        ClosesAtOnce, // accepts and closes
        SendsGarbage, // accepts and sends bytes that are no Wayland message, then stays connected
    };

    explicit NotACompositor(Behaviour behaviour) : path(folder.filePath(QStringLiteral("wayland-9"))) {
        listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        std::memcpy(address.sun_path, native.constData(), native.size());
        bound = ::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(listening, 4) == 0;
        if (bound && behaviour != Behaviour::NeverAccepts)
            server = std::thread([this, behaviour] { serve(behaviour); });
    }
    ~NotACompositor() {
        stop = true;
        if (server.joinable())
            server.join();
        if (accepted >= 0)
            ::close(accepted);
        ::close(listening);
    }

    QTemporaryDir folder;
    const QString path;
    bool bound = false;

  private:
    void serve(Behaviour behaviour) {
        pollfd incoming{listening, POLLIN, 0};
        while (!stop && ::poll(&incoming, 1, 50) == 0) {
        }
        if (stop)
            return;
        accepted = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (behaviour == Behaviour::ClosesAtOnce) {
            ::close(accepted);
            accepted = -1;
        } else {
            // Object 1 (the display), opcode 77, a size smaller than a message header.
            const unsigned char garbage[] = {1, 0, 0, 0, 77, 0, 4, 0, 0xde, 0xad, 0xbe, 0xef};
            [[maybe_unused]] const ssize_t written = ::write(accepted, garbage, sizeof garbage);
        }
    }

    int listening = -1;
    int accepted = -1;
    std::atomic<bool> stop = false;
    std::thread server;
};

TEST(WaylandProbeTest, AnswersNoneWithoutACompositor) {
    using Behaviour = NotACompositor::Behaviour;
    struct Case {
        const char* what;
        std::function<WaylandOffer()> probe;
        const char* reason; // in the failure: each end fails in its own way, not all by the deadline
    };
    const Case cases[] = {
        {"WAYLAND_DISPLAY unset",
         [] {
             ScopedEnvironment display("WAYLAND_DISPLAY", std::nullopt);
             return WaylandProbe::probeSession();
         },
         "WAYLAND_DISPLAY is not set"},
        {"a display name without XDG_RUNTIME_DIR",
         [] {
             ScopedEnvironment runtime("XDG_RUNTIME_DIR", std::nullopt);
             return WaylandProbe::probe(QStringLiteral("wayland-1"));
         },
         "XDG_RUNTIME_DIR is not set"},
        {"no socket at the path",
         [] {
             QTemporaryDir empty;
             return WaylandProbe::probe(empty.filePath(QStringLiteral("wayland-1")));
         },
         "cannot connect"},
        {"a listener that never answers",
         [] {
             NotACompositor end(Behaviour::NeverAccepts);
             EXPECT_TRUE(end.bound);
             return WaylandProbe::probe(end.path, 300ms);
         },
         "no answer"},
        {"a listener that closes at once",
         [] {
             NotACompositor end(Behaviour::ClosesAtOnce);
             EXPECT_TRUE(end.bound);
             return WaylandProbe::probe(end.path, 5s);
         },
         "closed the connection"},
        {"a listener that sends garbage",
         [] {
             NotACompositor end(Behaviour::SendsGarbage);
             EXPECT_TRUE(end.bound);
             return WaylandProbe::probe(end.path, 5s);
         },
         "malformed message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WaylandOffer offer = c.probe();
        EXPECT_FALSE(offer.connected);
        EXPECT_TRUE(offer.failure.contains(QLatin1String(c.reason))) << offer.failure.toStdString();
        EXPECT_TRUE(offer.globals.isEmpty());
        EXPECT_FALSE(offer.offersDataControl());
        EXPECT_TRUE(offer.describe().startsWith(QLatin1String("none ("))) << offer.describe().toStdString();
    }
}

} // namespace
