// From `vellumo --toggle` to the paste panel painted on the screen: the real `vellumo` executable runs
// (private XDG folders, the welcome window already done, a tray host), and each round spawns a second
// `vellumo --toggle` as a desktop shortcut would. The time runs from just before the spawn to the first
// moment the screen's pixels where the panel opens show the panel instead of what was behind it
// ("painted": read back from the X server with GetImage on the root window, polled every 0.1 ms after
// the panel's window was mapped; without a compositor those are the pixels the user sees). Also
// printed: the map (MapNotify of the panel's window, seen through the root window's
// SubstructureNotify) and the exit of the `--toggle` process. Another `--toggle` closes the panel
// between rounds. The first open, which builds the panel's window, is a warm-up and not counted.
//
// Target: the painted median at most 25 ms. Prints `ratio toggle_latency VALUE` (that median over
// 25 ms) and exits non-zero past the target.

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

constexpr int rounds = 25;
constexpr double targetMs = 25;
constexpr int timeoutMs = 5000;
// Between rounds: the closed panel's hide has finished and nothing else is pending.
constexpr unsigned pauseMs = 300;

double milliseconds(int64_t nanoseconds) {
    return double(nanoseconds) / 1e6;
}

// A process started with posix_spawn (no Qt on the way, so nothing of the benchmark's own is timed),
// and a thread that waits for its exit meanwhile, so that the exit's time is seen when it happens.
class Spawned {
  public:
    Spawned(const char* path, const std::vector<std::string>& environment) {
        std::vector<char*> envp;
        for (const std::string& entry : environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(path), const_cast<char*>("--toggle"), nullptr};
        pid_t pid = -1;
        if (::posix_spawn(&pid, path, nullptr, nullptr, argv, envp.data()) != 0)
            return;
        m_waiter = std::thread([this, pid] {
            int status = 0;
            if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
                m_status = WEXITSTATUS(status);
            m_endedAt = bench::monotonicNanoseconds();
        });
    }
    ~Spawned() { wait(); }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    bool started() const { return m_waiter.joinable() || m_endedAt != 0; }
    // The exit status (-1 when it did not start or was killed); when it ended, in CLOCK_MONOTONIC ns.
    int wait(int64_t* endedAt = nullptr) {
        if (m_waiter.joinable())
            m_waiter.join();
        if (endedAt)
            *endedAt = m_endedAt;
        return m_status;
    }

  private:
    std::thread m_waiter;
    int m_status = -1;
    int64_t m_endedAt = 0;
};

class Screen {
  public:
    Screen() : m_connection(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        m_pidAtom = atom("_NET_WM_PID");
        xcb_flush(m_connection);
    }
    ~Screen() { xcb_disconnect(m_connection); }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    bool ok() const { return !xcb_connection_has_error(m_connection) && m_root != 0; }

    // Waits for the map (or unmap) of an override-redirect window of process `pid`: the panel is a
    // popup. The window, or 0 after the timeout.
    xcb_window_t waitForMapOf(uint32_t pid, bool mapped, int64_t* at) {
        const int64_t deadline = bench::monotonicNanoseconds() + int64_t(timeoutMs) * 1'000'000;
        while (bench::monotonicNanoseconds() < deadline) {
            xcb_generic_event_t* event = xcb_poll_for_event(m_connection);
            if (!event) {
                if (xcb_connection_has_error(m_connection))
                    return 0;
                ::usleep(50);
                continue;
            }
            const uint8_t type = event->response_type & 0x7f;
            xcb_window_t window = 0;
            bool overrideRedirect = false;
            if (mapped && type == XCB_MAP_NOTIFY) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                window = map->window;
                overrideRedirect = map->override_redirect;
            } else if (!mapped && type == XCB_UNMAP_NOTIFY) {
                window = reinterpret_cast<xcb_unmap_notify_event_t*>(event)->window;
                overrideRedirect = true; // only the panel is compared below
            }
            const int64_t when = bench::monotonicNanoseconds();
            std::free(event);
            if (window != 0 && overrideRedirect && (m_panel ? window == m_panel : pidOf(window) == pid)) {
                *at = when;
                return window;
            }
        }
        return 0;
    }

    // The window's place on the screen (a popup is a child of the root window).
    std::optional<xcb_rectangle_t> geometry(xcb_window_t window) {
        xcb_get_geometry_reply_t* reply =
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        if (!reply)
            return std::nullopt;
        const xcb_rectangle_t rectangle{reply->x, reply->y, reply->width, reply->height};
        std::free(reply);
        return rectangle;
    }

    // The root window's pixels in `area` (32 bits each at depth 24), row after row.
    std::vector<uint32_t> pixels(xcb_rectangle_t area) {
        xcb_get_image_reply_t* reply =
            xcb_get_image_reply(m_connection,
                                xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, area.x, area.y,
                                              area.width, area.height, ~0u),
                                nullptr);
        std::vector<uint32_t> result;
        if (!reply)
            return result;
        const auto* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(reply));
        const int length = xcb_get_image_data_length(reply) / 4;
        result.assign(data, data + length);
        for (uint32_t& pixel : result)
            pixel &= 0xffffff;
        std::free(reply);
        return result;
    }

    void setPanel(xcb_window_t window) { m_panel = window; }

  private:
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    }
    uint32_t pidOf(xcb_window_t window) {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1),
            nullptr);
        uint32_t pid = 0;
        if (reply && xcb_get_property_value_length(reply) == 4)
            std::memcpy(&pid, xcb_get_property_value(reply), 4);
        std::free(reply);
        return pid;
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
    xcb_atom_t m_pidAtom = XCB_ATOM_NONE;
    xcb_window_t m_panel = 0;
};

int differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    int count = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        count += a[i] != b[i];
    return count;
}

struct Samples {
    std::vector<double> mapped, painted, exited;
};

void printFigures(const char* label, std::vector<double> values) {
    std::sort(values.begin(), values.end());
    std::printf("%-30s median %6.1f ms, min %6.1f, max %6.1f\n", label, bench::median(values), values.front(),
                values.back());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "toggle_latency: needs an X11 display (bench/run starts one)\n");
        return 1;
    }

    const bench::ExecutableHome home;
    if (!home.ok || !home.writePreferences(R"({"hasCompletedOnboarding": true})")) {
        std::fprintf(stderr, "toggle_latency: no temporary home\n");
        return 1;
    }
    std::vector<std::string> environment;
    for (const QString& entry : home.env.toStringList())
        environment.push_back(entry.toStdString());

    Screen screen;
    if (!screen.ok()) {
        std::fprintf(stderr, "toggle_latency: cannot connect to the X server\n");
        return 1;
    }
    // As on a desktop: the icon docked, no notice that the tray is missing.
    QProcess tray;
    const bool trayStarted = bench::startTrayHost(tray);

    QProcess vellumo;
    if (!bench::startVellumo(vellumo, QStringLiteral(VELLUMO_PATH), home, "toggle_latency"))
        return 1;
    const auto pid = uint32_t(vellumo.processId());
    QThread::sleep(3); // started, the tray icon docked, the archive read: idle

    const auto stop = [&](int status) {
        vellumo.terminate();
        if (!vellumo.waitForFinished(10000))
            vellumo.kill();
        if (trayStarted) {
            tray.terminate();
            tray.waitForFinished(2000);
        }
        return status;
    };
    const auto close = [&]() -> bool {
        Spawned closer(VELLUMO_PATH, environment);
        int64_t at = 0;
        const bool unmapped = screen.waitForMapOf(pid, false, &at) != 0;
        const bool exited = closer.wait() == 0;
        QThread::msleep(pauseMs);
        return unmapped && exited;
    };

    // The warm-up: the first open builds the panel's window. Its pixels once drawn, and what is there
    // when it is closed, give the row compared below: the one where the two differ most.
    Spawned first(VELLUMO_PATH, environment);
    int64_t at = 0;
    const xcb_window_t panel = screen.waitForMapOf(pid, true, &at);
    if (!first.started() || !panel || first.wait() != 0) {
        std::fprintf(stderr, "toggle_latency: vellumo --toggle did not open the panel\n");
        return stop(1);
    }
    screen.setPanel(panel);
    const std::optional<xcb_rectangle_t> area = screen.geometry(panel);
    if (!area || area->width == 0 || area->height == 0)
        return stop(1);
    QThread::msleep(500);
    const std::vector<uint32_t> shown = screen.pixels(*area);
    if (!close())
        return stop(1);
    const std::vector<uint32_t> behind = screen.pixels(*area);
    int bestRow = -1;
    int bestCount = 0;
    for (int y = 0; y < area->height; ++y) {
        const auto row = [y, &area](const std::vector<uint32_t>& image) {
            const auto begin = image.begin() + std::ptrdiff_t(y) * area->width;
            return std::vector<uint32_t>(begin, begin + area->width);
        };
        const int count = differing(row(shown), row(behind));
        if (count > bestCount) {
            bestCount = count;
            bestRow = y;
        }
    }
    if (bestRow < 0 || shown.size() != behind.size()) {
        std::fprintf(stderr, "toggle_latency: the panel looks like what is behind it\n");
        return stop(1);
    }
    const xcb_rectangle_t line{int16_t(area->x), int16_t(area->y + bestRow), area->width, 1};
    const std::vector<uint32_t> lineBehind = screen.pixels(line);
    std::printf("panel %dx%d at %d,%d; compared row %d: %d of %d pixels differ once painted\n", area->width,
                area->height, area->x, area->y, bestRow, bestCount, int(area->width));

    Samples samples;
    for (int round = 0; round < rounds; ++round) {
        const int64_t start = bench::monotonicNanoseconds();
        Spawned opener(VELLUMO_PATH, environment);
        int64_t mappedAt = 0;
        if (!opener.started() || !screen.waitForMapOf(pid, true, &mappedAt)) {
            std::fprintf(stderr, "toggle_latency: round %d: the panel did not open\n", round);
            return stop(1);
        }
        // Painted: most of the row shows the panel (a flush of Qt's backing store draws it whole).
        int64_t paintedAt = 0;
        const int64_t deadline = mappedAt + int64_t(timeoutMs) * 1'000'000;
        while (bench::monotonicNanoseconds() < deadline) {
            if (differing(screen.pixels(line), lineBehind) * 2 >= bestCount) {
                paintedAt = bench::monotonicNanoseconds();
                break;
            }
            ::usleep(100);
        }
        int64_t exitedAt = 0;
        const int status = opener.wait(&exitedAt);
        if (paintedAt == 0 || status != 0) {
            std::fprintf(stderr, "toggle_latency: round %d: %s\n", round,
                         paintedAt == 0 ? "the panel was not painted" : "vellumo --toggle failed");
            return stop(1);
        }
        samples.mapped.push_back(milliseconds(mappedAt - start));
        samples.painted.push_back(milliseconds(paintedAt - start));
        samples.exited.push_back(milliseconds(exitedAt - start));
        if (!close()) {
            std::fprintf(stderr, "toggle_latency: round %d: the panel did not close\n", round);
            return stop(1);
        }
    }
    stop(0);

    std::printf("%d rounds, each from the spawn of vellumo --toggle:\n", rounds);
    printFigures("panel window mapped", samples.mapped);
    printFigures("panel painted on the screen", samples.painted);
    printFigures("vellumo --toggle exited", samples.exited);
    std::printf("rounds (painted, ms):");
    for (const double ms : samples.painted)
        std::printf(" %.1f", ms);
    std::printf("\n");
    const double median = bench::median(samples.painted);
    std::printf("target: painted median at most %.0f ms (%s)\n", targetMs,
                median <= targetMs ? "met" : "missed");
    bench::printRatio("toggle_latency", median / targetMs);
    return median <= targetMs ? 0 : 1;
}
