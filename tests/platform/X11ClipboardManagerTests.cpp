// The clipboard outliving its owner, against a real X server: who owns CLIPBOARD as owners come and go,
// and the CLIPBOARD_MANAGER selection with the SAVE_TARGETS conversions that quitting programs make of
// it. A plain xcb client of the test stands for those programs.

#include "X11TestSupport.h"

#include "platform/x11/X11Pasteboard.h"

#include <xcb/xcb.h>

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>

using namespace std::chrono_literals;

namespace {

// A client with a window of its own, as a program that copies and quits would have.
class Client {
  public:
    Client() {
        c = xcb_connect(nullptr, nullptr);
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_flush(c);
    }
    ~Client() { xcb_disconnect(c); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool ok() const { return !xcb_connection_has_error(c); }

    xcb_atom_t atom(const char* name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr),
            &std::free);
        return reply ? reply->atom : XCB_NONE;
    }
    xcb_window_t ownerOf(const char* selection) {
        std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom(selection)), nullptr),
            &std::free);
        return reply ? reply->owner : XCB_NONE;
    }
    void setOwner(const char* selection, xcb_window_t owner) {
        xcb_set_selection_owner(c, owner, atom(selection), XCB_CURRENT_TIME);
        xcb_flush(c);
    }
    // Converts the selection into `property` of our window; the SelectionNotify's property once it
    // comes (None is a refusal), while the main thread keeps running the pasteboard's events.
    std::optional<xcb_atom_t> convert(const char* selection, const char* target, xcb_atom_t property) {
        xcb_convert_selection(c, window, atom(selection), atom(target), property, XCB_CURRENT_TIME);
        xcb_flush(c);
        std::optional<xcb_atom_t> answer;
        spinUntil([&] {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY)
                    answer = reinterpret_cast<xcb_selection_notify_event_t*>(event)->property;
                std::free(event);
            }
            return answer.has_value();
        });
        return answer;
    }

    xcb_connection_t* c;
    xcb_window_t root;
    xcb_window_t window;
};

TEST(X11ClipboardManagerTest, TheOwnerIsGoneWhenItQuitsOrClearsTheClipboard) {
    X11Pasteboard pasteboard{QGuiApplication::clipboard(), qgetenv("DISPLAY")};
    auto xclip = startXclip(pasteboard, temporaryFile(QStringLiteral("owned.txt"), "owned"));
    EXPECT_TRUE(pasteboard.hasOwner());
    qint64 before = pasteboard.changeCount();
    xclip.reset(); // killed
    EXPECT_TRUE(spinUntil([&] { return pasteboard.changeCount() != before; }));
    EXPECT_FALSE(pasteboard.hasOwner());

    // A program that gives the clipboard up: a change of its own, after which nobody owns it.
    Client client;
    ASSERT_TRUE(client.ok());
    before = pasteboard.changeCount();
    client.setOwner("CLIPBOARD", client.window);
    EXPECT_TRUE(spinUntil([&] { return pasteboard.changeCount() != before; }));
    EXPECT_TRUE(pasteboard.hasOwner());
    before = pasteboard.changeCount();
    client.setOwner("CLIPBOARD", XCB_NONE);
    EXPECT_TRUE(spinUntil([&] { return pasteboard.changeCount() != before; }));
    EXPECT_FALSE(pasteboard.hasOwner());

    pasteboard.writeText(QStringLiteral("ours"));
    EXPECT_TRUE(pasteboard.hasOwner());
    pasteboard.relinquish();
    spinEventLoop(100ms);
}

TEST(X11ClipboardManagerTest, OwnsTheManagerSelectionAndAnswersSaveTargets) {
    Client client;
    ASSERT_TRUE(client.ok());
    {
        X11Pasteboard pasteboard{QGuiApplication::clipboard(), qgetenv("DISPLAY")};
        ASSERT_TRUE(pasteboard.becomeClipboardManager());
        const xcb_window_t manager = client.ownerOf("CLIPBOARD_MANAGER");
        EXPECT_NE(manager, xcb_window_t(XCB_NONE));
        // A second one does not take the role from the first.
        {
            X11Pasteboard second{QGuiApplication::clipboard(), qgetenv("DISPLAY")};
            EXPECT_FALSE(second.becomeClipboardManager());
            EXPECT_EQ(client.ownerOf("CLIPBOARD_MANAGER"), manager);
        }
        EXPECT_EQ(client.ownerOf("CLIPBOARD_MANAGER"), manager);

        // Each request is answered as the logic above says: with its property when kept, else None.
        std::vector<quint64> requests;
        bool keep = true;
        QObject::connect(&pasteboard, &Pasteboard::keepRequested, [&](quint64 request) {
            requests.push_back(request);
            pasteboard.answerKeepRequest(request, keep);
        });
        const xcb_atom_t property = client.atom("VELLUMO_TEST_SAVE");
        EXPECT_EQ(client.convert("CLIPBOARD_MANAGER", "SAVE_TARGETS", property), property);
        keep = false;
        EXPECT_EQ(client.convert("CLIPBOARD_MANAGER", "SAVE_TARGETS", property), xcb_atom_t(XCB_NONE));
        EXPECT_EQ(requests.size(), 2u);
        // Other targets are not requests to keep anything.
        EXPECT_EQ(client.convert("CLIPBOARD_MANAGER", "UTF8_STRING", property), xcb_atom_t(XCB_NONE));
        EXPECT_EQ(requests.size(), 2u);
    }
    // Given back when the pasteboard goes, before anything else could ask for it.
    EXPECT_EQ(client.ownerOf("CLIPBOARD_MANAGER"), xcb_window_t(XCB_NONE));

    // Another manager that is there first keeps its role.
    client.setOwner("CLIPBOARD_MANAGER", client.window);
    X11Pasteboard pasteboard{QGuiApplication::clipboard(), qgetenv("DISPLAY")};
    EXPECT_FALSE(pasteboard.becomeClipboardManager());
    EXPECT_EQ(client.ownerOf("CLIPBOARD_MANAGER"), client.window);
}

} // namespace
