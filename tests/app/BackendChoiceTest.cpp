/*
 * Runs chooseBackend over a table pairing session offers with a build flag, and compares the
 * backend, Qt platform string and description it returns with each row.
 */
#include "app/BackendChoice.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    // Empty means no Wayland session: the description is then plain "X11", without the "through
    // XWayland" and reason that a refused offer gets.
    std::optional<WaylandSessionOffer> session;
    bool waylandBuilt;
    Backend backend;
    const char* qtPlatform;
    const char* description;
};

// The flags say whether the compositor could be asked and whether it offers data control; the text
// is quoted inside the description's brackets.
const WaylandSessionOffer wlroots{true, true, QStringLiteral("zwlr_data_control_manager_v1 v2")};
const WaylandSessionOffer gnome{true, false, QStringLiteral("none of the managers")};
const WaylandSessionOffer unreachable{false, false, QStringLiteral("no socket at wayland-0")};

} // namespace

// The Wayland backend only where it can capture and write; everywhere else X11, saying why, with Qt's
// windows on the platform the backend works through.
TEST(BackendChoiceTest, WaylandOnlyWithDataControlElseX11SayingWhy) {
    // The last row repeats the wlroots offer, so only waylandBuilt can turn the result to X11.
    const Case cases[] = {
        {"X11 session", std::nullopt, true, Backend::x11, "xcb", "X11"},
        {"wlroots", wlroots, true, Backend::wayland, "wayland;xcb",
         "Wayland (zwlr_data_control_manager_v1 v2)"},
        {"GNOME", gnome, true, Backend::x11, "xcb",
         "X11 through XWayland (the Wayland compositor offers no data-control protocol: none of the "
         "managers)"},
        {"unreachable", unreachable, true, Backend::x11, "xcb",
         "X11 through XWayland (the Wayland compositor could not be asked: no socket at wayland-0)"},
        {"built without Wayland", wlroots, false, Backend::x11, "xcb",
         "X11 through XWayland (this build has no Wayland backend)"},
    };
    for (const Case& c : cases) {
        // A failed EXPECT lets the loop go on, so the trace names the row it belongs to.
        SCOPED_TRACE(c.name);
        const BackendChoice choice = chooseBackend(c.session, c.waylandBuilt);
        EXPECT_EQ(choice.backend, c.backend);
        EXPECT_EQ(choice.qtPlatform, QByteArray(c.qtPlatform));
        EXPECT_EQ(choice.description, QString::fromUtf8(c.description));
    }
}
