/*
 * Checks that the fake workspace and its application handles agree on which application is in
 * front. Activating a handle moves it to the front of the workspace, and terminating it clears
 * that place. The handles are shared pointers, so they can outlive the workspace.
 */
#include "platform/fake/FakeWorkspace.h"

#include <gtest/gtest.h>

namespace {

TEST(FakeWorkspace, ActivationAndTerminationBehaveLikeTheRealWorkspace) {
    FakeWorkspace workspace;
    EXPECT_EQ(workspace.frontmostApplication(), nullptr);

    auto editor = std::make_shared<FakeRunningApplication>(QStringLiteral("org.example.Editor"),
                                                           QStringLiteral("Editor"), 42);
    auto terminal = std::make_shared<FakeRunningApplication>(std::nullopt, QStringLiteral("Terminal"));
    workspace.setFrontmostApplication(editor);
    workspace.setFrontmostApplication(terminal);
    EXPECT_FALSE(editor->isActive());
    EXPECT_TRUE(terminal->isActive());

    EXPECT_TRUE(editor->activate());
    EXPECT_TRUE(editor->isActive());
    EXPECT_EQ(workspace.frontmostApplication(), editor);

    terminal->setActivationTakesEffect(false);
    // The return value says that the request was accepted, not that it worked: it is true and
    // counted, yet the editor stays in front.
    EXPECT_TRUE(terminal->activate());
    EXPECT_FALSE(terminal->isActive()) << "a request that does not take effect leaves the front alone";
    EXPECT_EQ(terminal->activationRequests(), 1);

    editor->setTerminated(true);
    EXPECT_FALSE(editor->isActive());
    EXPECT_FALSE(editor->activate());
    EXPECT_EQ(workspace.frontmostApplication(), nullptr) << "a terminated application is not in front";
}

TEST(FakeWorkspace, HandlesOutliveTheirWorkspace) {
    auto app = std::make_shared<FakeRunningApplication>(QStringLiteral("id"), QStringLiteral("name"));
    {
        FakeWorkspace workspace;
        workspace.setFrontmostApplication(app);
    }
    // The workspace is gone by now, so the handle must answer without reaching into it.
    EXPECT_FALSE(app->isActive());
    EXPECT_TRUE(app->activate());
}

} // namespace
