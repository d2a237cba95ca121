// clipboard_owner: a clipboard owner for tests, where xclip cannot do what a test needs (several
// targets at once, markers such as x-kde-passwordManagerHint, INCR transfers, an owner that hangs or
// sends endless data). Plain xcb, no toolkit.
//
//   clipboard_owner [OPTION...] OFFER...
//
//   OFFER is TARGET=FILE    offer TARGET with the bytes of FILE
//         or TARGET:=TEXT   offer TARGET with the bytes of TEXT as given on the command line
//   Every offer is listed in TARGETS (with TARGETS and TIMESTAMP), in the order given.
//
//   --selection NAME      the selection to own: CLIPBOARD (default) or PRIMARY
//   --incr-chunk BYTES    send every answer longer than BYTES by the INCR protocol, in chunks of BYTES
//                         (default: INCR only for answers that do not fit in one X request)
//   --endless TARGET      also offer TARGET, with data that never ends: INCR chunks of --incr-chunk
//                         bytes (default 65536) for as long as the requestor keeps asking
//   --never-answer        own the selection but answer no request at all, like a hung owner (with
//                         --log-requests it still reports them)
//   --many-targets N      also list N made-up targets (x-junk-0, x-junk-1, ...), refused when asked
//   --repeat-targets N    list every target N times over, as an owner gone wrong might
//   --renew-after TARGET  after answering the first request for TARGET, take the selection anew, as
//                         the same program would for its next copy (then answer as before)
//   --window-name NAME    give the owner's window this name (WM_NAME and _NET_WM_NAME)
//   --exit-after TARGET   quit once it has answered a request for TARGET, as programs that copy and
//                         quit do
//   --log-requests        print "owned NS" before "ready" (CLOCK_MONOTONIC just before taking the
//                         selection), and "request TARGET NS" for every request, when it arrives
//                         ("request TARGET NS refused" for one refused for its time: a question
//                         meant for an earlier owner, which the server passed on to this one)
//
// Requests with a time before it took the selection are refused (ICCCM 2.2), as GTK and Qt refuse
// them; CurrentTime is taken.
//
// Prints "ready" on stdout once it owns the selection. Exits with 0 when another client takes the
// selection, or on SIGTERM or SIGINT; then prints "sent BYTES" on stdout: the data bytes it has sent
// (all targets, all requestors), so a test can tell how much of a transfer a reader took.

#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Offer {
    std::string target;
    std::string bytes;
    bool endless = false;
    xcb_atom_t atom = XCB_NONE;
};

struct Transfer { // one INCR transfer in progress
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    const Offer* offer;
    size_t offset = 0;
    bool finished = false;
};

volatile sig_atomic_t stopRequested = 0;
void requestStop(int) {
    stopRequested = 1;
}

[[noreturn]] void usage(const char* message) {
    std::fprintf(stderr,
                 "clipboard_owner: %s\nusage: clipboard_owner [--selection NAME] [--incr-chunk BYTES] "
                 "[--endless TARGET] [--never-answer] [--many-targets N] [--repeat-targets N] "
                 "[--renew-after TARGET] [--window-name NAME] [--exit-after TARGET] [--log-requests] "
                 "TARGET=FILE|TARGET:=TEXT...\n",
                 message);
    std::exit(2);
}

template <typename T> using Owned = std::unique_ptr<T, decltype(&std::free)>;

long long monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1'000'000'000 + now.tv_nsec;
}

xcb_atom_t intern(xcb_connection_t* c, const std::string& name) {
    Owned<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.data()), nullptr),
        &std::free);
    return reply ? reply->atom : XCB_NONE;
}

void notify(xcb_connection_t* c, const xcb_selection_request_event_t& request, xcb_atom_t property) {
    xcb_selection_notify_event_t event{};
    event.response_type = XCB_SELECTION_NOTIFY;
    event.time = request.time;
    event.requestor = request.requestor;
    event.selection = request.selection;
    event.target = request.target;
    event.property = property;
    xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
}

} // namespace

int main(int argc, char** argv) {
    std::string selectionName = "CLIPBOARD";
    size_t incrChunk = 0;
    bool neverAnswer = false;
    size_t manyTargets = 0;
    size_t repeatTargets = 1;
    std::string renewAfter;
    bool logRequests = false;
    std::string windowName;
    std::string exitAfter;
    std::vector<Offer> offers;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage(("missing value after " + arg).c_str());
            return argv[++i];
        };
        if (arg == "--selection")
            selectionName = value();
        else if (arg == "--incr-chunk")
            incrChunk = std::strtoul(value().c_str(), nullptr, 10);
        else if (arg == "--endless")
            offers.push_back({value(), {}, true});
        else if (arg == "--never-answer")
            neverAnswer = true;
        else if (arg == "--many-targets")
            manyTargets = std::strtoul(value().c_str(), nullptr, 10);
        else if (arg == "--repeat-targets")
            repeatTargets = std::max(1ul, std::strtoul(value().c_str(), nullptr, 10));
        else if (arg == "--renew-after")
            renewAfter = value();
        else if (arg == "--window-name")
            windowName = value();
        else if (arg == "--log-requests")
            logRequests = true;
        else if (arg == "--exit-after")
            exitAfter = value();
        else if (const size_t literal = arg.find(":="); literal != std::string::npos && literal > 0)
            offers.push_back({arg.substr(0, literal), arg.substr(literal + 2)});
        else if (const size_t file = arg.find('='); file != std::string::npos && file > 0) {
            std::ifstream in(arg.substr(file + 1), std::ios::binary);
            if (!in)
                usage(("cannot read " + arg.substr(file + 1)).c_str());
            // One read for the whole file: copying it a character at a time takes seconds for the
            // largest offers in an instrumented build, longer than tests wait for "ready".
            std::string bytes;
            in.seekg(0, std::ios::end);
            bytes.resize(size_t(in.tellg()));
            in.seekg(0);
            in.read(bytes.data(), std::streamsize(bytes.size()));
            offers.push_back({arg.substr(0, file), std::move(bytes)});
        } else
            usage(("unknown argument " + arg).c_str());
    }
    if (offers.empty())
        usage("nothing to offer");

    signal(SIGTERM, requestStop);
    signal(SIGINT, requestStop);

    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "clipboard_owner: cannot open the display\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t selection = intern(c, selectionName);
    const xcb_atom_t targets = intern(c, "TARGETS");
    const xcb_atom_t timestamp = intern(c, "TIMESTAMP");
    const xcb_atom_t incr = intern(c, "INCR");
    for (Offer& offer : offers)
        offer.atom = intern(c, offer.target);
    // The made-up targets, interned all at once: one by one, tens of thousands take seconds.
    std::vector<xcb_atom_t> junk;
    {
        std::vector<xcb_intern_atom_cookie_t> cookies;
        for (size_t i = 0; i < manyTargets; ++i) {
            const std::string name = "x-junk-" + std::to_string(i);
            cookies.push_back(xcb_intern_atom(c, 0, uint16_t(name.size()), name.data()));
        }
        for (const auto& cookie : cookies) {
            Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr), &std::free);
            junk.push_back(reply ? reply->atom : XCB_NONE);
        }
    }
    std::vector<xcb_atom_t> targetList;
    for (size_t r = 0; r < repeatTargets; ++r) {
        targetList.push_back(targets);
        targetList.push_back(timestamp);
        for (const Offer& o : offers)
            targetList.push_back(o.atom);
        targetList.insert(targetList.end(), junk.begin(), junk.end());
    }
    // Room for the request header; anything larger goes by INCR.
    const size_t maxPropertyBytes = size_t(xcb_get_maximum_request_length(c)) * 4 - 64;
    const size_t endlessChunk = incrChunk ? incrChunk : 65536;

    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    // A server time for SetSelectionOwner, from the notice of a zero-length append.
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        uint32_t(windowName.size()), windowName.data());
    if (!windowName.empty()) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, intern(c, "_NET_WM_NAME"),
                            intern(c, "UTF8_STRING"), 8, uint32_t(windowName.size()), windowName.data());
    }
    xcb_flush(c);
    xcb_timestamp_t ownTime = XCB_CURRENT_TIME;
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        const bool found = (event->response_type & ~0x80) == XCB_PROPERTY_NOTIFY;
        if (found)
            ownTime = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
        std::free(event);
        if (found)
            break;
    }
    const long long ownedAt = monotonicNanoseconds();
    xcb_set_selection_owner(c, window, selection, ownTime);
    Owned<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr), &std::free);
    if (!owner || owner->owner != window) {
        std::fprintf(stderr, "clipboard_owner: could not take the selection\n");
        return 1;
    }
    if (logRequests)
        std::printf("owned %lld\n", ownedAt);
    std::printf("ready\n");
    std::fflush(stdout);

    // Requests with a time before we took the selection were meant for an earlier owner.
    const auto isStale = [&](const xcb_selection_request_event_t& request) {
        return request.time != XCB_CURRENT_TIME && request.time < ownTime;
    };
    // "request TARGET NS", once what was asked has been answered.
    const auto logRequest = [c](const xcb_selection_request_event_t& request, long long arrivedAt,
                                bool stale) {
        xcb_flush(c);
        Owned<xcb_get_atom_name_reply_t> name(
            xcb_get_atom_name_reply(c, xcb_get_atom_name(c, request.target), nullptr), &std::free);
        std::printf("request %.*s %lld%s\n", name ? xcb_get_atom_name_name_length(name.get()) : 0,
                    name ? xcb_get_atom_name_name(name.get()) : "", arrivedAt, stale ? " refused" : "");
        std::fflush(stdout);
    };
    std::vector<Transfer> transfers;
    unsigned long long sent = 0;
    std::string endlessBytes(endlessChunk, 'x');
    bool lost = false;
    while (!stopRequested && !lost) {
        xcb_flush(c);
        // An event may already wait in xcb's queue (read while we waited for a reply): handle it
        // before sleeping, or the requestor waits out the whole poll timeout.
        xcb_generic_event_t* queued = xcb_poll_for_queued_event(c);
        if (!queued) {
            pollfd descriptor{xcb_get_file_descriptor(c), POLLIN, 0};
            if (poll(&descriptor, 1, 100) < 0 && errno != EINTR)
                break;
        }
        if (xcb_connection_has_error(c))
            break;
        while (xcb_generic_event_t* raw = queued ? std::exchange(queued, nullptr) : xcb_poll_for_event(c)) {
            Owned<xcb_generic_event_t> event(raw, &std::free);
            const int type = raw->response_type & ~0x80;
            if (type == XCB_SELECTION_CLEAR) {
                lost = true;
            } else if (type == XCB_SELECTION_REQUEST && neverAnswer) {
                const auto& request = *reinterpret_cast<xcb_selection_request_event_t*>(raw);
                if (logRequests)
                    logRequest(request, monotonicNanoseconds(), isStale(request));
            } else if (type == XCB_SELECTION_REQUEST) {
                const auto& request = *reinterpret_cast<xcb_selection_request_event_t*>(raw);
                const long long arrivedAt = monotonicNanoseconds();
                // Obsolete requestors give no property: the target names it then.
                const xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
                const Offer* offer = nullptr;
                for (const Offer& candidate : offers) {
                    if (candidate.atom == request.target)
                        offer = &candidate;
                }
                if (isStale(request)) {
                    notify(c, request, XCB_NONE);
                } else if (request.target == targets) {
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM,
                                        32, uint32_t(targetList.size()), targetList.data());
                    notify(c, request, property);
                } else if (request.target == timestamp) {
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property,
                                        XCB_ATOM_INTEGER, 32, 1, &ownTime);
                    notify(c, request, property);
                } else if (!offer) {
                    notify(c, request, XCB_NONE);
                } else if (offer->endless || offer->bytes.size() > maxPropertyBytes ||
                           (incrChunk && offer->bytes.size() > incrChunk)) {
                    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
                    xcb_change_window_attributes(c, request.requestor, XCB_CW_EVENT_MASK, &events);
                    const uint32_t lowerBound =
                        offer->endless ? uint32_t(endlessChunk) : uint32_t(offer->bytes.size());
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, incr, 32, 1,
                                        &lowerBound);
                    transfers.push_back({request.requestor, property, request.target, offer});
                    notify(c, request, property);
                } else {
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, request.target,
                                        8, uint32_t(offer->bytes.size()), offer->bytes.data());
                    sent += offer->bytes.size();
                    notify(c, request, property);
                }
                if (!renewAfter.empty()) {
                    Owned<xcb_get_atom_name_reply_t> name(
                        xcb_get_atom_name_reply(c, xcb_get_atom_name(c, request.target), nullptr),
                        &std::free);
                    if (name &&
                        std::string(xcb_get_atom_name_name(name.get()),
                                    size_t(xcb_get_atom_name_name_length(name.get()))) == renewAfter) {
                        renewAfter.clear();
                        xcb_set_selection_owner(c, window, selection, XCB_CURRENT_TIME);
                    }
                }
                if (!exitAfter.empty()) {
                    for (const Offer& o : offers) {
                        if (o.target == exitAfter && o.atom == request.target)
                            stopRequested = 1;
                    }
                }
                if (logRequests)
                    logRequest(request, arrivedAt, isStale(request));
            } else if (type == XCB_PROPERTY_NOTIFY) {
                const auto& change = *reinterpret_cast<xcb_property_notify_event_t*>(raw);
                if (change.state != XCB_PROPERTY_DELETE)
                    continue;
                for (Transfer& transfer : transfers) {
                    if (transfer.finished || transfer.requestor != change.window ||
                        transfer.property != change.atom)
                        continue;
                    // The requestor took the last chunk (or the INCR notice): send the next one.
                    const char* data = transfer.offer->endless
                                           ? endlessBytes.data()
                                           : transfer.offer->bytes.data() + transfer.offset;
                    size_t length = transfer.offer->endless
                                        ? endlessChunk
                                        : std::min(incrChunk ? incrChunk : maxPropertyBytes,
                                                   transfer.offer->bytes.size() - transfer.offset);
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, transfer.requestor, transfer.property,
                                        transfer.type, 8, uint32_t(length), data);
                    sent += length;
                    transfer.offset += length;
                    if (length == 0)
                        transfer.finished = true; // that was the chunk of length zero
                    break;
                }
                std::erase_if(transfers, [](const Transfer& t) { return t.finished; });
            }
        }
    }
    std::printf("sent %llu\n", sent);
    std::fflush(stdout);
    // A round trip before closing, as XCloseDisplay does: the server has then taken every request,
    // the last answer included. Closing a local connection while events for us are still unread
    // makes the kernel report a reset to the server, which may then drop what we sent last.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    return 0;
}
