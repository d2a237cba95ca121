#include "platform/wayland/WaylandPasteboard.h"

#include "model/Descriptor.h"
#include "platform/ClipboardFormats.h"

#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <QDir>
#include <QFile>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace f = clipboardformat;
using Clock = std::chrono::steady_clock;

// One form of a source of ours: a type and its bytes, or what makes them the first time a program
// asks (the TIFF form of an image: made at most once, on the dispatch thread).
struct WaylandSourceForm {
    QByteArray type;
    QByteArray bytes;
    std::function<QByteArray()> make;

    const QByteArray& get() {
        if (make) {
            bytes = make();
            make = nullptr;
        }
        return bytes;
    }
};
using Form = WaylandSourceForm;

namespace {

std::vector<Form> textForms(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    std::vector<Form> forms{{f::plainTextUtf8.toUtf8(), utf8, {}},
                            {f::plainText.toUtf8(), utf8, {}},
                            {f::utf8String.toUtf8(), utf8, {}},
                            {QByteArrayLiteral("TEXT"), utf8, {}}};
    // STRING is Latin-1: offered only when the text is all Latin-1, so that no program that asks for
    // it receives question marks in place of what was copied.
    const bool latin1 = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x100; });
    if (latin1)
        forms.push_back({f::latin1String.toUtf8(), text.toLatin1(), {}});
    return forms;
}

std::vector<Form> fileForms(const QList<QUrl>& urls) {
    return {{f::uriList.toUtf8(), f::uriListFromURLs(urls), {}},
            {f::gnomeCopiedFiles.toUtf8(), f::gnomeCopiedFilesFromURLs(urls), {}}};
}

struct Offer {
    zwlr_data_control_offer_v1* proxy = nullptr;
    QStringList types;
};

// The bytes owed to a program that asked a source of ours, written as its pipe takes them: a reader
// that never reads fills the pipe, and the dispatch thread goes on with everything else.
struct PendingWrite {
    int fd = -1;
    QByteArray bytes;
    qsizetype written = 0;
};

// More writes waiting than this and the oldest is given up: readers that never read cannot take
// every descriptor of the process.
constexpr std::size_t maximumPendingWrites = 64;

} // namespace

// The Wayland side of WaylandPasteboard: the connection, its dispatch thread and everything it owns.
// Shared with read sessions, which may outlive the pasteboard (they then find it stopped).
//
// Everything Wayland is touched by the dispatch thread only (by the creating thread before it
// starts). Other threads post tasks to it (a queue and an eventfd that wakes its poll()) and wait for
// answers on m_mutex/m_answered, under their own deadlines. Idle, the thread sleeps in poll() with no
// timeout.
//
// Our own writes are recognised in the compositor's reports by a wl_display.sync sent right before
// set_selection, in the same flush: the compositor handles a client's requests in order and answers
// the sync at once, so the first `selection` after the sync's `done` is the one of our set_selection.
class WaylandClipboardConnection {
  public:
    static std::shared_ptr<WaylandClipboardConnection> connect();
    ~WaylandClipboardConnection() { stop(); }

    // Starts dispatching; `selectionChanged` is called on the dispatch thread for every change not of
    // our own writes.
    void start(std::function<void()> selectionChanged);
    void stop();

    // Runs `task` on the dispatch thread; false when the connection is stopped or broken.
    bool post(std::function<void()> task);

    // Dispatch thread: our own contents on the clipboard (or the primary selection).
    void setSelection(std::vector<Form> forms, bool primary);
    void relinquish();

    // Any thread: a round trip to the compositor, so that every request posted before (our writes)
    // has been answered. False when it did not finish by the deadline.
    bool roundTrip(Clock::time_point deadline);
    // Any thread: whether the clipboard has contents now; the current offer's types and its
    // generation (every selection event starts a new one).
    bool hasOwner() const { return m_hasOwner.load(); }
    void assumeOwned() { m_hasOwner.store(true); }
    std::pair<std::optional<QStringList>, qint64> snapshot() const {
        std::lock_guard lock(m_mutex);
        return {m_types, m_generation};
    }
    qint64 generation() const {
        std::lock_guard lock(m_mutex);
        return m_generation;
    }
    // Any thread: asks the current offer for `type` into `fd` (closed here in every case). nullopt
    // when no answer came by the deadline; false when there is no offer to ask.
    std::optional<bool> receive(const QByteArray& type, int fd, Clock::time_point deadline);

  private:
    struct Source {
        WaylandClipboardConnection* connection;
        zwlr_data_control_source_v1* proxy;
        std::vector<Form> forms;
    };

    // Waits until `done` (read under m_mutex) or the connection broke, until the deadline.
    bool waitFor(const std::function<bool()>& done, Clock::time_point deadline);
    void run();
    void runTasks();
    void writeSome(PendingWrite& write);
    void closeWrites();
    void markBroken();

    static void offerType(void* data, zwlr_data_control_offer_v1*, const char* type);
    static void dataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer);
    static void selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer);
    static void primarySelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer);
    static void finished(void* data, zwlr_data_control_device_v1*);
    static void sourceSend(void* data, zwlr_data_control_source_v1*, const char* type, int fd);
    static void sourceCancelled(void* data, zwlr_data_control_source_v1*);
    static void echoSyncDone(void* data, wl_callback* callback, uint32_t);

    static const zwlr_data_control_offer_v1_listener offerListener;
    static const zwlr_data_control_device_v1_listener deviceListener;
    static const zwlr_data_control_source_v1_listener sourceListener;

    void replaceOffer(Offer*& slot, zwlr_data_control_offer_v1* proxy);
    void destroySource(Source* source);

    // The dispatch thread's (and before start, the creating thread's).
    wl_display* m_display = nullptr;
    wl_registry* m_registry = nullptr;
    wl_seat* m_seat = nullptr;
    zwlr_data_control_manager_v1* m_manager = nullptr;
    zwlr_data_control_device_v1* m_device = nullptr;
    std::vector<Offer*> m_newOffers; // introduced, not yet made a selection
    Offer* m_clipboardOffer = nullptr;
    Offer* m_primaryOffer = nullptr;
    Source* m_clipboardSource = nullptr;
    Source* m_primarySource = nullptr;
    std::vector<Source*> m_sources; // every live one, replaced ones until their `cancelled`
    int m_echoesDue = 0;            // syncs done whose set_selection's report is still to come
    std::deque<PendingWrite> m_writes;
    std::function<void()> m_selectionChanged;
    bool m_dispatching = false;

    int m_wakeFd = -1;
    std::thread m_thread;
    std::atomic<bool> m_hasOwner{false};

    mutable std::mutex m_mutex;
    std::condition_variable m_answered;
    std::vector<std::function<void()>> m_tasks;
    bool m_stopping = false;
    bool m_broken = false;
    std::optional<QStringList> m_types;
    qint64 m_generation = 0;
};

const zwlr_data_control_offer_v1_listener WaylandClipboardConnection::offerListener = {
    .offer = &WaylandClipboardConnection::offerType};
const zwlr_data_control_device_v1_listener WaylandClipboardConnection::deviceListener = {
    .data_offer = &WaylandClipboardConnection::dataOffer,
    .selection = &WaylandClipboardConnection::selection,
    .finished = &WaylandClipboardConnection::finished,
    .primary_selection = &WaylandClipboardConnection::primarySelection};
const zwlr_data_control_source_v1_listener WaylandClipboardConnection::sourceListener = {
    .send = &WaylandClipboardConnection::sourceSend,
    .cancelled = &WaylandClipboardConnection::sourceCancelled};

namespace {

struct Globals {
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    uint32_t wlrManager = 0; // names of the globals; 0 when not offered
    uint32_t extManager = 0;
};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* globals = static_cast<Globals*>(data);
    const std::string_view iface(interface);
    // The first seat: data-control devices belong to a seat, and desktops have one.
    if (iface == wl_seat_interface.name && !globals->seat) {
        globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (iface == zwlr_data_control_manager_v1_interface.name && version >= 2) {
        // Version 2 brought the primary selection, which a paste into a terminal sets.
        globals->wlrManager = name;
    } else if (iface == ext_data_control_manager_v1_interface.name) {
        globals->extManager = name;
    }
}

// The data-control manager, as a wlr one whatever the compositor offers. ext-data-control is
// wlr-data-control (version 2) under other names: the same requests and events, in the same order,
// with the same arguments. Only the bind sends an interface's name; every object made from the
// manager afterwards is known by its number alone, so the wlr descriptions of the same messages
// serve both. The wlr manager comes first, where offered: the one tested here (sway 1.7 offers no
// other).
zwlr_data_control_manager_v1* bindManager(const Globals& globals) {
    if (globals.wlrManager)
        return static_cast<zwlr_data_control_manager_v1*>(wl_registry_bind(
            globals.registry, globals.wlrManager, &zwlr_data_control_manager_v1_interface, 2));
    if (globals.extManager)
        return static_cast<zwlr_data_control_manager_v1*>(wl_registry_bind(
            globals.registry, globals.extManager, &ext_data_control_manager_v1_interface, 1));
    return nullptr;
}

void globalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registryListener = {.global = global, .global_remove = globalRemove};

} // namespace

namespace {

// The compositor's socket, opened by us as the probe opens it: $WAYLAND_DISPLAY only, never
// libwayland's default name nor a WAYLAND_SOCKET meant for the toolkit. -1 when it cannot be opened.
int openCompositorSocket() {
    const QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    if (display.isEmpty())
        return -1;
    QString path = display;
    if (!QDir::isAbsolutePath(display)) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return -1;
        path = QDir(runtime).filePath(display);
    }
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (native.size() >= qsizetype(sizeof address.sun_path))
        return -1;
    std::memcpy(address.sun_path, native.constData(), std::size_t(native.size()));
    // Non-blocking: a compositor whose listening queue is full must not keep connect() waiting.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// wl_display_roundtrip() under a deadline: a compositor that accepts and never answers must not hang
// the thread that creates the pasteboard (the main thread, at start).
bool roundTripBy(wl_display* display, Clock::time_point deadline) {
    bool done = false;
    static const wl_callback_listener listener = {
        .done = [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }};
    wl_callback* callback = wl_display_sync(display);
    wl_callback_add_listener(callback, &listener, &done);
    const int fd = wl_display_get_fd(display);
    while (!done) {
        if (wl_display_dispatch_pending(display) < 0)
            break;
        if (done || wl_display_prepare_read(display) != 0)
            continue;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if ((wl_display_flush(display) < 0 && errno != EAGAIN) || left.count() <= 0) {
            wl_display_cancel_read(display);
            break;
        }
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, int(left.count()));
        if (ready > 0) {
            if (wl_display_read_events(display) < 0)
                break;
        } else {
            wl_display_cancel_read(display);
            if (ready < 0 && errno != EINTR)
                break;
        }
    }
    wl_callback_destroy(callback);
    return done;
}

} // namespace

std::shared_ptr<WaylandClipboardConnection> WaylandClipboardConnection::connect() {
    const int fd = openCompositorSocket();
    if (fd < 0)
        return nullptr;
    // The display takes the socket over (and closes it on disconnect); not when it cannot be made.
    wl_display* display = wl_display_connect_to_fd(fd);
    if (!display) {
        ::close(fd);
        return nullptr;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    auto connection = std::make_shared<WaylandClipboardConnection>();
    connection->m_display = display;
    Globals globals;
    globals.registry = wl_display_get_registry(display);
    wl_registry_add_listener(globals.registry, &registryListener, &globals);
    const bool listed = roundTripBy(display, deadline);
    connection->m_registry = globals.registry;
    connection->m_seat = globals.seat;
    connection->m_manager = listed ? bindManager(globals) : nullptr;
    if (!globals.seat || !connection->m_manager)
        return nullptr; // the destructor releases what was bound
    connection->m_device = zwlr_data_control_manager_v1_get_data_device(connection->m_manager, globals.seat);
    zwlr_data_control_device_v1_add_listener(connection->m_device, &deviceListener, connection.get());
    // The compositor reports the current selections at once: the state we start from, not a change.
    if (!roundTripBy(display, deadline) || connection->m_broken)
        return nullptr;
    connection->m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (connection->m_wakeFd < 0)
        return nullptr;
    return connection;
}

void WaylandClipboardConnection::start(std::function<void()> selectionChanged) {
    m_selectionChanged = std::move(selectionChanged);
    m_dispatching = true;
    m_thread = std::thread([this] { run(); });
}

void WaylandClipboardConnection::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_answered.notify_all();
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_wakeFd, &one, sizeof one);
        m_thread.join();
    }
    if (!m_display)
        return;
    closeWrites();
    while (!m_sources.empty())
        destroySource(m_sources.back());
    for (Offer* offer : m_newOffers) {
        zwlr_data_control_offer_v1_destroy(offer->proxy);
        delete offer;
    }
    m_newOffers.clear();
    for (Offer** slot : {&m_clipboardOffer, &m_primaryOffer})
        replaceOffer(*slot, nullptr);
    if (m_device)
        zwlr_data_control_device_v1_destroy(m_device);
    if (m_manager)
        zwlr_data_control_manager_v1_destroy(m_manager);
    if (m_seat)
        wl_seat_destroy(m_seat);
    if (m_registry)
        wl_registry_destroy(m_registry);
    wl_display_disconnect(m_display);
    m_display = nullptr;
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
    m_wakeFd = -1;
}

bool WaylandClipboardConnection::post(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping || m_broken || !m_dispatching)
            return false;
        m_tasks.push_back(std::move(task));
    }
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_wakeFd, &one, sizeof one);
    return true;
}

bool WaylandClipboardConnection::waitFor(const std::function<bool()>& done, Clock::time_point deadline) {
    std::unique_lock lock(m_mutex);
    m_answered.wait_until(lock, deadline, [&] { return done() || m_broken || m_stopping; });
    return done();
}

bool WaylandClipboardConnection::roundTrip(Clock::time_point deadline) {
    auto answered = std::make_shared<bool>(false); // under m_mutex
    struct Pending {
        WaylandClipboardConnection* connection;
        std::shared_ptr<bool> answered;
    };
    static const wl_callback_listener listener = {.done = [](void* data, wl_callback* callback, uint32_t) {
        auto* pending = static_cast<Pending*>(data);
        {
            std::lock_guard lock(pending->connection->m_mutex);
            *pending->answered = true;
        }
        pending->connection->m_answered.notify_all();
        wl_callback_destroy(callback);
        delete pending;
    }};
    const bool posted = post([this, answered] {
        wl_callback_add_listener(wl_display_sync(m_display), &listener, new Pending{this, answered});
    });
    return posted && waitFor([&] { return *answered; }, deadline);
}

std::optional<bool> WaylandClipboardConnection::receive(const QByteArray& type, int fd,
                                                        Clock::time_point deadline) {
    auto answer = std::make_shared<std::optional<bool>>(); // under m_mutex
    const bool posted = post([this, type, fd, answer] {
        const bool offered = m_clipboardOffer != nullptr;
        if (offered)
            zwlr_data_control_offer_v1_receive(m_clipboardOffer->proxy, type.constData(), fd);
        ::close(fd); // the request took a copy
        {
            std::lock_guard lock(m_mutex);
            *answer = offered;
        }
        m_answered.notify_all();
    });
    if (!posted) {
        ::close(fd);
        return false;
    }
    if (!waitFor([&] { return answer->has_value(); }, deadline))
        return std::nullopt;
    return **answer;
}

void WaylandClipboardConnection::run() {
    // A reader that closed its end makes our writes fail with EPIPE; the signal that comes with it
    // stays pending on this thread, blocked, instead of ending the process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    const int displayFd = wl_display_get_fd(m_display);
    std::vector<pollfd> fds;
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
        }
        while (wl_display_prepare_read(m_display) != 0) {
            if (wl_display_dispatch_pending(m_display) < 0) {
                markBroken();
                return;
            }
        }
        short displayEvents = POLLIN;
        if (wl_display_flush(m_display) < 0) {
            if (errno != EAGAIN) {
                wl_display_cancel_read(m_display);
                markBroken();
                return;
            }
            displayEvents |= POLLOUT; // the socket is full: the rest goes when it drains
        }
        fds.assign({{displayFd, displayEvents, 0}, {m_wakeFd, POLLIN, 0}});
        for (const PendingWrite& write : m_writes)
            fds.push_back({write.fd, POLLOUT, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
            wl_display_cancel_read(m_display);
            markBroken();
            return;
        }
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            if (wl_display_read_events(m_display) < 0) {
                markBroken();
                return;
            }
        } else {
            wl_display_cancel_read(m_display);
        }
        if (wl_display_dispatch_pending(m_display) < 0) {
            markBroken();
            return;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] const auto read = ::read(m_wakeFd, &count, sizeof count);
            runTasks();
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents)
                for (PendingWrite& write : m_writes)
                    if (write.fd == fds[i].fd)
                        writeSome(write);
        }
        std::erase_if(m_writes, [](const PendingWrite& write) { return write.fd < 0; });
    }
}

void WaylandClipboardConnection::runTasks() {
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard lock(m_mutex);
        tasks.swap(m_tasks);
    }
    for (auto& task : tasks)
        task();
}

void WaylandClipboardConnection::writeSome(PendingWrite& write) {
    const std::size_t left = std::size_t(write.bytes.size() - write.written);
    const std::size_t n = descriptor::writeAll(write.fd, write.bytes.constData() + write.written, left);
    write.written += qsizetype(n);
    if (n < left && errno == EAGAIN)
        return; // the pipe is full: polled again
    // All sent, or EPIPE (the reader left) or another error: nothing more to send.
    ::close(write.fd);
    write.fd = -1;
}

void WaylandClipboardConnection::closeWrites() {
    for (PendingWrite& write : m_writes)
        if (write.fd >= 0)
            ::close(write.fd);
    m_writes.clear();
}

void WaylandClipboardConnection::markBroken() {
    closeWrites();
    {
        std::lock_guard lock(m_mutex);
        m_broken = true;
        m_tasks.clear();
    }
    m_hasOwner.store(false);
    m_answered.notify_all();
}

void WaylandClipboardConnection::setSelection(std::vector<Form> forms, bool primary) {
    auto* source =
        new Source{this, zwlr_data_control_manager_v1_create_data_source(m_manager), std::move(forms)};
    zwlr_data_control_source_v1_add_listener(source->proxy, &sourceListener, source);
    for (const Form& form : source->forms)
        zwlr_data_control_source_v1_offer(source->proxy, form.type.constData());
    m_sources.push_back(source);
    if (primary) {
        zwlr_data_control_device_v1_set_primary_selection(m_device, source->proxy);
        m_primarySource = source;
        return;
    }
    static const wl_callback_listener listener = {.done = &WaylandClipboardConnection::echoSyncDone};
    wl_callback_add_listener(wl_display_sync(m_display), &listener, this);
    zwlr_data_control_device_v1_set_selection(m_device, source->proxy);
    m_clipboardSource = source;
}

void WaylandClipboardConnection::echoSyncDone(void* data, wl_callback* callback, uint32_t) {
    ++static_cast<WaylandClipboardConnection*>(data)->m_echoesDue;
    wl_callback_destroy(callback);
}

void WaylandClipboardConnection::relinquish() {
    // Our sources are ours until their `cancelled`: then someone else's copy has replaced them, which
    // stays. Emptying the clipboard is reported like any change, and counted then.
    if (m_clipboardSource)
        zwlr_data_control_device_v1_set_selection(m_device, nullptr);
    if (m_primarySource)
        zwlr_data_control_device_v1_set_primary_selection(m_device, nullptr);
}

void WaylandClipboardConnection::offerType(void* data, zwlr_data_control_offer_v1*, const char* type) {
    static_cast<Offer*>(data)->types.append(QString::fromUtf8(type));
}

void WaylandClipboardConnection::dataOffer(void* data, zwlr_data_control_device_v1*,
                                           zwlr_data_control_offer_v1* proxy) {
    auto* offer = new Offer{proxy, {}};
    zwlr_data_control_offer_v1_add_listener(proxy, &offerListener, offer);
    static_cast<WaylandClipboardConnection*>(data)->m_newOffers.push_back(offer);
}

void WaylandClipboardConnection::replaceOffer(Offer*& slot, zwlr_data_control_offer_v1* proxy) {
    Offer* next = nullptr;
    if (proxy) {
        const auto found = std::find_if(m_newOffers.begin(), m_newOffers.end(),
                                        [&](Offer* offer) { return offer->proxy == proxy; });
        if (found != m_newOffers.end()) {
            next = *found;
            m_newOffers.erase(found);
        }
    }
    if (slot && slot != next) {
        zwlr_data_control_offer_v1_destroy(slot->proxy);
        delete slot;
    }
    slot = next;
}

void WaylandClipboardConnection::selection(void* data, zwlr_data_control_device_v1*,
                                           zwlr_data_control_offer_v1* proxy) {
    auto* self = static_cast<WaylandClipboardConnection*>(data);
    self->replaceOffer(self->m_clipboardOffer, proxy);
    {
        std::lock_guard lock(self->m_mutex);
        ++self->m_generation;
        self->m_types = self->m_clipboardOffer ? std::optional(self->m_clipboardOffer->types) : std::nullopt;
    }
    self->m_hasOwner.store(self->m_clipboardOffer != nullptr);
    if (self->m_echoesDue > 0) {
        --self->m_echoesDue; // our own write, counted when it was made
        return;
    }
    if (self->m_dispatching && self->m_selectionChanged)
        self->m_selectionChanged();
}

void WaylandClipboardConnection::primarySelection(void* data, zwlr_data_control_device_v1*,
                                                  zwlr_data_control_offer_v1* proxy) {
    auto* self = static_cast<WaylandClipboardConnection*>(data);
    self->replaceOffer(self->m_primaryOffer, proxy);
}

void WaylandClipboardConnection::finished(void* data, zwlr_data_control_device_v1*) {
    // The device is no longer valid (the seat went away): as good as a broken connection.
    auto* self = static_cast<WaylandClipboardConnection*>(data);
    std::lock_guard lock(self->m_mutex);
    self->m_broken = true;
}

void WaylandClipboardConnection::sourceSend(void* data, zwlr_data_control_source_v1*, const char* type,
                                            int fd) {
    auto* source = static_cast<Source*>(data);
    WaylandClipboardConnection* self = source->connection;
    const auto form = std::find_if(source->forms.begin(), source->forms.end(),
                                   [&](const Form& form) { return form.type == type; });
    if (form == source->forms.end() || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) < 0) {
        ::close(fd);
        return;
    }
    if (self->m_writes.size() >= maximumPendingWrites) {
        ::close(self->m_writes.front().fd);
        self->m_writes.pop_front();
    }
    self->m_writes.push_back({fd, form->get(), 0});
    self->writeSome(self->m_writes.back());
    if (self->m_writes.back().fd < 0)
        self->m_writes.pop_back();
}

void WaylandClipboardConnection::sourceCancelled(void* data, zwlr_data_control_source_v1*) {
    auto* source = static_cast<Source*>(data);
    source->connection->destroySource(source);
}

void WaylandClipboardConnection::destroySource(Source* source) {
    if (m_clipboardSource == source)
        m_clipboardSource = nullptr;
    if (m_primarySource == source)
        m_primarySource = nullptr;
    std::erase(m_sources, source);
    zwlr_data_control_source_v1_destroy(source->proxy);
    delete source;
}

namespace {

class WaylandPasteboardReading final : public PasteboardReading {
  public:
    WaylandPasteboardReading(std::shared_ptr<WaylandClipboardConnection> connection,
                             Clock::time_point deadline)
        : m_connection(std::move(connection)), m_deadline(deadline) {}

    // The offer's types when the session first reads, after a round trip that lets every write of
    // ours made before the session began reach the compositor and come back.
    std::optional<QStringList> types() override {
        if (!m_types) {
            if (!m_connection->roundTrip(m_deadline))
                return std::nullopt; // tried again by the next read, which then finds the deadline passed
            auto [types, generation] = m_connection->snapshot();
            m_types = std::move(types);
            m_generation = generation;
        }
        return *m_types;
    }

    DataRead data(const QString& type, qint64 maxBytes) override {
        if (Clock::now() >= m_deadline)
            return {ReadStatus::timedOut, {}};
        if (!types())
            return {Clock::now() >= m_deadline ? ReadStatus::timedOut : ReadStatus::absent, {}};
        if (!m_types->has_value() || !mayOffer(type))
            return {}; // no contents, or not among them: nothing to ask
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return {};
        const std::optional<bool> asked = m_connection->receive(type.toUtf8(), fds[1], m_deadline);
        if (!asked || !*asked) {
            ::close(fds[0]);
            return {asked ? ReadStatus::absent : ReadStatus::timedOut, {}};
        }
        DataRead result = readAll(fds[0], maxBytes);
        ::close(fds[0]);
        return result;
    }

    bool stillCurrent() override { return !m_types || m_connection->generation() == m_generation; }

  private:
    DataRead readAll(int fd, qint64 maxBytes) const {
        QByteArray bytes;
        char buffer[65536];
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now());
            if (left.count() <= 0)
                return {ReadStatus::timedOut, {}};
            pollfd pfd{fd, POLLIN, 0};
            const int ready = ::poll(&pfd, 1, int(std::min<qint64>(left.count(), 60'000)));
            if (ready < 0 && errno != EINTR)
                return {};
            if (ready <= 0)
                continue;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n < 0)
                return {};
            if (n == 0)
                return {ReadStatus::ok, bytes};
            bytes.append(buffer, n);
            if (bytes.size() > maxBytes)
                return {ReadStatus::tooLarge, {}};
        }
    }

    std::shared_ptr<WaylandClipboardConnection> m_connection;
    Clock::time_point m_deadline;
    std::optional<std::optional<QStringList>> m_types;
    qint64 m_generation = -1;
};

} // namespace

std::unique_ptr<WaylandPasteboard> WaylandPasteboard::create(QObject* parent) {
    auto connection = WaylandClipboardConnection::connect();
    if (!connection)
        return nullptr;
    return std::unique_ptr<WaylandPasteboard>(new WaylandPasteboard(std::move(connection), parent));
}

WaylandPasteboard::WaylandPasteboard(std::shared_ptr<WaylandClipboardConnection> connection, QObject* parent)
    : Pasteboard(parent), m_connection(std::move(connection)) {
    m_connection->start([this] {
        QMetaObject::invokeMethod(this, &WaylandPasteboard::selectionChanged, Qt::QueuedConnection);
    });
}

WaylandPasteboard::~WaylandPasteboard() {
    // Joins the dispatch thread, so that it posts nothing more to us; sessions still running find it
    // stopped.
    m_connection->stop();
}

void WaylandPasteboard::selectionChanged() {
    ++m_changeCount;
    Q_EMIT changed();
}

bool WaylandPasteboard::hasOwner() {
    return m_connection->hasOwner();
}

std::unique_ptr<PasteboardReading> WaylandPasteboard::beginReading(std::chrono::milliseconds deadline) {
    return std::make_unique<WaylandPasteboardReading>(m_connection, Clock::now() + deadline);
}

void WaylandPasteboard::write(std::vector<Form> forms) {
    auto* connection = m_connection.get();
    // Forms hold std::function, which is copyable: the task owns them until the source does.
    if (post([connection, forms = std::move(forms)]() mutable {
            connection->setSelection(std::move(forms), false);
        }))
        m_connection->assumeOwned();
    ++m_changeCount;
    Q_EMIT changed();
}

bool WaylandPasteboard::post(std::function<void()> task) {
    if (!m_connection->post(std::move(task)))
        return false;
    // Returns once the compositor has handled the request, so that what the caller does next (the
    // keystroke of a paste, sent through another connection; a read) finds the clipboard set. A round
    // trip takes milliseconds; a compositor that does not answer costs the bound, once.
    m_connection->roundTrip(Clock::now() + std::chrono::milliseconds(250));
    return true;
}

void WaylandPasteboard::writeText(const QString& text) {
    write(textForms(text));
}

void WaylandPasteboard::writeColor(const SrgbColor& color, const QString& text) {
    std::vector<Form> forms{{f::color.toUtf8(), f::xColorFromColor(color), {}}};
    for (Form& form : textForms(text))
        forms.push_back(std::move(form));
    write(std::move(forms));
}

void WaylandPasteboard::writeImage(const QByteArray& png, std::function<QByteArray()> makeTiff,
                                   const std::optional<QUrl>& pngFileURL) {
    // No text form: a text field that pastes an image receives nothing, not the file's path.
    std::vector<Form> forms{{f::png.toUtf8(), png, {}}};
    if (makeTiff)
        forms.push_back({f::tiff.toUtf8(), {}, std::move(makeTiff)});
    if (pngFileURL)
        for (Form& form : fileForms({*pngFileURL}))
            forms.push_back(std::move(form));
    write(std::move(forms));
}

void WaylandPasteboard::writeFileURLs(const QList<QUrl>& urls) {
    write(fileForms(urls));
}

void WaylandPasteboard::writePrimaryText(const QString& text) {
    auto* connection = m_connection.get();
    post([connection, forms = textForms(text)]() mutable {
        connection->setSelection(std::move(forms), true);
    });
}

void WaylandPasteboard::relinquish() {
    auto* connection = m_connection.get();
    post([connection] { connection->relinquish(); });
}
