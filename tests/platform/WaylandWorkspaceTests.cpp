/*
 * Checks that the workspace follows focus changes and window closing as a live compositor reports
 * them. Each test starts with a fresh connection and workspace, then causes a change by starting a
 * client, by a sway command or through an application handle. Since the compositor's events arrive
 * later, a wait that runs the event loop comes between a change and the checks on it. Handles are
 * kept across changes to show that they report the present state.
 */
#include "WaylandTestSupport.h"

#include "platform/DesktopEntryIndex.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandWorkspace.h"

#include <gtest/gtest.h>

using wltest::Client;
using wltest::waitUntil;

namespace {

// Under the private sway of scripts/with-wayland-session, with real clients: foot (app_id "foot",
// whose desktop entry is foot.desktop) and zenity (GTK, app_id "zenity", no desktop entry here).
class WaylandWorkspaceTest : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so the tests use workspace without a
    // null check.
    void SetUp() override {
        connection = WaylandConnection::open();
        ASSERT_TRUE(connection);
        workspace = WaylandWorkspace::create(connection, std::make_shared<DesktopEntryIndex>());
        ASSERT_TRUE(workspace) << "sway offers zwlr_foreign_toplevel_manager_v1";
    }

    std::optional<QString> frontmostId() {
        const auto front = workspace->frontmostApplication();
        return front ? front->bundleIdentifier() : std::optional<QString>(QStringLiteral("<none>"));
    }

    // Waits until the frontmost application is `id`, reading only what the compositor has sent (the
    // workspace makes no round trip of its own here).
    bool waitForFrontmost(const QString& id) {
        return waitUntil([&] { return frontmostId() == id; });
    }

    // Members are destroyed in reverse order, so the fixture lets go of the workspace before the
    // connection.
    std::shared_ptr<WaylandConnection> connection;
    std::shared_ptr<WaylandWorkspace> workspace;
};

TEST_F(WaylandWorkspaceTest, FrontmostFollowsFocusAndNamesTheDesktopEntry) {
    // foot closes when its command ends; the sleep keeps the window open while the test runs.
    Client foot(QStringLiteral("foot"),
                {QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("sleep 60")});
    ASSERT_TRUE(waitForFrontmost(QStringLiteral("foot")));
    // Started only once foot is in front, so the order of the two focus changes is certain.
    // GDK_BACKEND keeps GTK off X11, where the window would have no Wayland app_id.
    Client zenity(QStringLiteral("zenity"), {QStringLiteral("--entry")},
                  {QStringLiteral("GDK_BACKEND=wayland")});
    ASSERT_TRUE(waitForFrontmost(QStringLiteral("zenity")));

    const auto gtk = workspace->frontmostApplication();
    ASSERT_TRUE(gtk);
    EXPECT_EQ(gtk->localizedName(), QStringLiteral("zenity")) << "no entry: the app_id is all there is";
    // The foreign toplevel protocol carries no process id.
    EXPECT_EQ(gtk->processIdentifier(), std::nullopt);
    EXPECT_TRUE(gtk->isActive());

    ASSERT_TRUE(wltest::focus(QStringLiteral("foot")));
    // A successful focus command only means that sway accepted it; the new state still has to
    // reach the workspace.
    ASSERT_TRUE(waitForFrontmost(QStringLiteral("foot")));
    const auto terminal = workspace->frontmostApplication();
    EXPECT_EQ(terminal->localizedName(), QStringLiteral("Foot")) << "foot.desktop's Name";
    // Names match regardless of case, but as a whole: "footclient" below merely begins with "foot"
    // and must not match.
    EXPECT_TRUE(terminal->isNamedByAnyOf({QStringLiteral("FOOT")}));
    EXPECT_FALSE(terminal->isNamedByAnyOf({QStringLiteral("zenity"), QStringLiteral("footclient")}));
    EXPECT_TRUE(terminal->isActive());
    EXPECT_FALSE(gtk->isActive()) << "the handle asks the compositor, not what it was when made";
    EXPECT_FALSE(gtk->isTerminated());

    // Brought back by the handle alone.
    ASSERT_TRUE(gtk->activate());
    // activate only sends a request, so the handle turns active once the compositor's answer has
    // been read.
    EXPECT_TRUE(waitUntil([&] { return gtk->isActive(); }));
    EXPECT_FALSE(terminal->isActive());
}

TEST_F(WaylandWorkspaceTest, ClosedWindowIsTerminatedAndNoLongerFrontmost) {
    auto foot = std::make_unique<Client>(
        QStringLiteral("foot"),
        QStringList{QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("sleep 60")});
    ASSERT_TRUE(waitForFrontmost(QStringLiteral("foot")));
    // Taken while the window exists, because afterwards frontmostApplication has nothing to
    // return.
    const auto handle = workspace->frontmostApplication();
    EXPECT_FALSE(handle->isTerminated());

    // sway's kill asks the client to close its window, which can happen after the command has
    // returned.
    ASSERT_TRUE(wltest::swaymsg({QStringLiteral("[app_id=\"foot\"] kill")}));
    EXPECT_TRUE(waitUntil([&] { return handle->isTerminated(); }));
    EXPECT_FALSE(handle->isActive());
    EXPECT_FALSE(handle->activate()) << "a gone window cannot be asked to the front";
    // Read without another wait: once the handle reports termination, the workspace must have
    // dropped the window too.
    EXPECT_EQ(workspace->frontmostApplication(), nullptr) << "the only window has gone";
    // The handle still tells who it was.
    EXPECT_EQ(handle->bundleIdentifier(), QStringLiteral("foot"));
}

} // namespace
