// The compositor watch against a real X server: plain Xvfb with openbox has no compositing manager; a
// client of the test that takes the _NET_WM_CM_S0 selection stands for one that starts.

#include "X11TestSupport.h"

#include "platform/x11/X11Compositor.h"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(X11CompositorTest, FollowsTheOwnerOfTheCompositingSelection) {
    auto compositor = X11Compositor::create(qgetenv("DISPLAY"));
    ASSERT_TRUE(compositor);
    EXPECT_FALSE(compositor->isRunning());
    int changes = 0;
    QObject::connect(compositor.get(), &Compositor::isRunningChanged, [&] { ++changes; });

    int screen = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen);
    ASSERT_FALSE(xcb_connection_has_error(c));
    ASSERT_EQ(screen, 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    const char name[] = "_NET_WM_CM_S0";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    ASSERT_TRUE(atom);
    xcb_set_selection_owner(c, window, atom->atom, XCB_CURRENT_TIME);
    std::free(atom);
    xcb_flush(c);
    EXPECT_TRUE(spinUntil([&] { return compositor->isRunning(); }));
    EXPECT_EQ(changes, 1);

    xcb_disconnect(c); // the compositing manager quits
    EXPECT_TRUE(spinUntil([&] { return !compositor->isRunning(); }));
    EXPECT_EQ(changes, 2);
}

} // namespace
