#include "WaylandTestSupport.h"

#include "platform/DesktopEntryIndex.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandKeystrokePoster.h"
#include "platform/wayland/WaylandWorkspace.h"

#include <gtest/gtest.h>

using wltest::Client;
using wltest::KeySink;
using wltest::waitUntil;

namespace {

constexpr KeyChord pasteInTerminal{Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_V};

// Keys typed through our virtual keyboard into real windows of the private sway: foot as a sink that
// writes every byte it gets to a file, and a Qt line edit (wl_line_edit) that prints its text.
class WaylandKeystrokePosterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        connection = WaylandConnection::open();
        ASSERT_TRUE(connection);
        poster = WaylandKeystrokePoster::create(connection);
        ASSERT_TRUE(poster);
        ASSERT_TRUE(poster->canPostKeystrokes()) << "sway offers zwp_virtual_keyboard_manager_v1";
    }
    void TearDown() override { wltest::swaymsg({QStringLiteral("input type:keyboard xkb_layout us")}); }

    // Sets the clipboard with wl-copy, which serves it until someone else copies.
    void copy(const QString& text) {
        clipboard = std::make_unique<Client>(QStringLiteral("wl-copy"),
                                             QStringList{QStringLiteral("--foreground"), text});
        ASSERT_TRUE(waitUntil([&] {
            QProcess paste;
            paste.start(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")});
            return paste.waitForFinished(5000) && paste.readAllStandardOutput() == text.toUtf8();
        }));
    }

    std::shared_ptr<WaylandConnection> connection;
    std::shared_ptr<WaylandKeystrokePoster> poster;
    std::unique_ptr<Client> clipboard;
};

// The keycodes we send mean what our own keymap says, whatever layout the user types with: on a
// German layout the US keycode of Y gives "z", on a French one that of Q gives "a". (sway replaces a
// virtual keyboard's keymap when an `input` command or a reload configures keyboards again after the
// upload: the keyboard is made after the layout is set, as at a start in a configured session.)
TEST_F(WaylandKeystrokePosterTest, KeysMeanTheirNamesWhateverTheUsersLayout) {
    for (const char* layout : {"us", "de", "fr"}) {
        SCOPED_TRACE(layout);
        ASSERT_TRUE(wltest::swaymsg(
            {QStringLiteral("input type:keyboard xkb_layout %1").arg(QLatin1String(layout))}));
        KeySink sink(QStringLiteral("vellumo-sink"));
        ASSERT_TRUE(sink.waitReady());
        ASSERT_TRUE(wltest::focus(QStringLiteral("vellumo-sink")));
        // A keyboard of its own made after the layout is set, as at a start in a configured session,
        // and its first chord posted at once: it must not be lost to the keymap upload.
        connection = WaylandConnection::open();
        poster = WaylandKeystrokePoster::create(connection);
        for (const Qt::Key key : {Qt::Key_Y, Qt::Key_Q, Qt::Key_W, Qt::Key_M, Qt::Key_1})
            ASSERT_TRUE(poster->postKeyChord({Qt::NoModifier, key}));
        EXPECT_TRUE(waitUntil([&] { return sink.received() == "yqwm1"; })) << sink.received().constData();

        // A chord with modifiers: foot pastes the clipboard on Ctrl+Shift+V.
        copy(QStringLiteral("clip text"));
        ASSERT_TRUE(poster->postKeyChord(pasteInTerminal));
        EXPECT_TRUE(waitUntil([&] { return sink.received() == "yqwm1clip text"; }))
            << sink.received().constData();
        ASSERT_TRUE(wltest::swaymsg({QStringLiteral("[app_id=\"vellumo-sink\"] kill")}));
        ASSERT_TRUE(waitUntil([] { return !wltest::hasWindow(QStringLiteral("vellumo-sink")); }));
    }
}

TEST_F(WaylandKeystrokePosterTest, CtrlVPastesIntoAQtLineEdit) {
    copy(QStringLiteral("clip text"));
    Client edit(QStringLiteral(WL_LINE_EDIT_PATH), {QStringLiteral("vellumo-line-edit")},
                {QStringLiteral("QT_QPA_PLATFORM=wayland")});
    ASSERT_TRUE(waitUntil([&] { return wltest::hasWindow(QStringLiteral("vellumo-line-edit")); }));
    ASSERT_TRUE(wltest::focus(QStringLiteral("vellumo-line-edit")));
    // A keyboard made now and its first chord posted at once: it must not be lost to the keymap upload.
    connection = WaylandConnection::open();
    poster = WaylandKeystrokePoster::create(connection);
    ASSERT_TRUE(poster->postKeyChord({Qt::ControlModifier, Qt::Key_V}));
    EXPECT_TRUE(waitUntil([&] { return edit.output().contains(QStringLiteral("text:clip text\n")); }))
        << edit.output().toStdString();
}

// postKeyChordTo types into the target only while the target is activated; otherwise nothing at all
// is typed, into any window.
TEST_F(WaylandKeystrokePosterTest, PostToTypesOnlyIntoTheActivatedTarget) {
    auto workspace = WaylandWorkspace::create(connection, std::make_shared<DesktopEntryIndex>());
    ASSERT_TRUE(workspace);
    KeySink sink(QStringLiteral("vellumo-sink"));
    ASSERT_TRUE(sink.waitReady());
    Client edit(QStringLiteral(WL_LINE_EDIT_PATH), {QStringLiteral("vellumo-line-edit")},
                {QStringLiteral("QT_QPA_PLATFORM=wayland")});
    ASSERT_TRUE(waitUntil([&] { return wltest::hasWindow(QStringLiteral("vellumo-line-edit")); }));

    ASSERT_TRUE(wltest::focus(QStringLiteral("vellumo-line-edit")));
    std::shared_ptr<RunningApplication> lineEdit;
    ASSERT_TRUE(waitUntil([&] {
        lineEdit = workspace->frontmostApplication();
        return lineEdit && lineEdit->bundleIdentifier() == QStringLiteral("vellumo-line-edit");
    }));
    ASSERT_TRUE(wltest::focus(QStringLiteral("vellumo-sink")));

    // The workspace may not have seen the focus move yet: postKeyChordTo asks the compositor itself.
    EXPECT_EQ(poster->postKeyChordTo(*lineEdit, {Qt::NoModifier, Qt::Key_X}),
              KeystrokePoster::Outcome::notFocused);
    // Keys arrive in order: once the marker is there, an x typed before it would be too.
    ASSERT_TRUE(poster->postKeyChord({Qt::NoModifier, Qt::Key_M}));
    EXPECT_TRUE(waitUntil([&] { return sink.received() == "m"; }));
    EXPECT_EQ(sink.received(), "m");

    ASSERT_TRUE(wltest::focus(QStringLiteral("vellumo-line-edit")));
    EXPECT_TRUE(waitUntil([&] {
        return poster->postKeyChordTo(*lineEdit, {Qt::NoModifier, Qt::Key_X}) ==
               KeystrokePoster::Outcome::posted;
    }));
    EXPECT_TRUE(waitUntil([&] { return edit.output().contains(QStringLiteral("text:x\n")); }));
    EXPECT_FALSE(edit.output().contains(QStringLiteral("text:xx"))) << "posted once";
}

TEST_F(WaylandKeystrokePosterTest, KeysOutsideTheKeymapPostNothing) {
    EXPECT_FALSE(poster->postKeyChord({Qt::ControlModifier, Qt::Key_Launch0}));
    EXPECT_EQ(poster->heldModifiers(), Qt::KeyboardModifiers());
}

} // namespace
