// Keystrokes posted with XTEST and the global shortcut's grab, against a real X server: a window of
// this process receives the keys, xdotool holds modifiers down as a user's fingers would, and a second
// shortcut object (a client of its own) stands for another program that wants the same chord.

#include "X11TestSupport.h"

#include "platform/DesktopEntryIndex.h"
#include "platform/x11/X11GlobalShortcut.h"
#include "platform/x11/X11KeystrokePoster.h"
#include "platform/x11/X11Workspace.h"

#include <QKeyEvent>
#include <QProcess>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

const KeyChord ctrlV{Qt::ControlModifier, Qt::Key_V};
const KeyChord superShiftV{Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_V};

// A window that records the V presses it receives, with their modifiers.
class KeyWindow : public QWindow {
  public:
    QList<Qt::KeyboardModifiers> vPresses;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_V)
            vPresses.append(event->modifiers());
    }
};

void xdotool(const QStringList& arguments) {
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0)
        << arguments.join(u' ').toStdString();
}

class X11KeyboardTest : public ::testing::Test {
  protected:
    std::unique_ptr<X11KeystrokePoster> poster = X11KeystrokePoster::create(qgetenv("DISPLAY"));

    void SetUp() override { ASSERT_TRUE(poster); }
    // Whatever a test held down, the next one starts with no keys held.
    void TearDown() override {
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("keyup"), QStringLiteral("Super_L"), QStringLiteral("Shift_L"),
                           QStringLiteral("Control_L")});
    }
};

TEST_F(X11KeyboardTest, TheFocusedWindowReceivesExactlyTheChordWhileTheUserHoldsOtherModifiers) {
    ASSERT_TRUE(poster->canPostKeystrokes()) << "Xvfb offers XTEST";
    KeyWindow window;
    window.resize(200, 100);
    window.show();
    window.requestActivate();
    ASSERT_TRUE(spinUntil([&] { return window.isActive(); }));
    EXPECT_EQ(poster->heldModifiers(), Qt::NoModifier);

    // Right after the hot key, the user still holds Super and Shift.
    xdotool({QStringLiteral("keydown"), QStringLiteral("Super_L"), QStringLiteral("Shift_L")});
    // xdotool's keys reach the server on its own connection: wait until they are down.
    ASSERT_TRUE(spinUntil([&] { return poster->heldModifiers() == (Qt::MetaModifier | Qt::ShiftModifier); }));
    ASSERT_TRUE(poster->postKeyChord(ctrlV));
    ASSERT_TRUE(spinUntil([&] { return window.vPresses.size() == 1; }));
    EXPECT_EQ(window.vPresses[0], Qt::ControlModifier);
    EXPECT_EQ(poster->heldModifiers(), Qt::NoModifier) << "released for the display";

    // Kept on request: a caller that waited for the release gets what is held along with the chord.
    xdotool({QStringLiteral("keydown"), QStringLiteral("Shift_L")});
    ASSERT_TRUE(spinUntil([&] { return poster->heldModifiers() == Qt::ShiftModifier; }));
    ASSERT_TRUE(poster->postKeyChord(ctrlV, KeystrokePoster::HeldModifiers::keep));
    ASSERT_TRUE(spinUntil([&] { return window.vPresses.size() == 2; }));
    EXPECT_EQ(window.vPresses[1], Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(poster->heldModifiers(), Qt::ShiftModifier);

    EXPECT_FALSE(poster->postKeyChord({Qt::ControlModifier, Qt::Key_unknown}));
}

// The window that has the keyboard focus, as the X server says (Qt may call a window active a moment
// before the server has moved the focus to it).
WId xFocus() {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});
    xdotool.waitForFinished(5000);
    return xdotool.readAllStandardOutput().trimmed().toULongLong();
}

// A paste's keys go to the window it was meant for or to none: another window of the same program
// (both windows here belong to this process) that has the focus instead receives nothing.
TEST_F(X11KeyboardTest, KeysForATargetReachItOnlyWhileItHasTheFocus) {
    auto workspace = X11Workspace::create(qgetenv("DISPLAY"), std::make_shared<DesktopEntryIndex>());
    ASSERT_TRUE(workspace);
    KeyWindow target;
    KeyWindow other;
    for (KeyWindow* window : {&target, &other}) {
        window->resize(200, 100);
        window->show();
    }
    // The window manager names the active window a moment after Qt sees the focus arrive.
    target.requestActivate();
    std::shared_ptr<RunningApplication> handle;
    ASSERT_TRUE(spinUntil([&] {
        handle = workspace->frontmostApplication();
        return target.isActive() && handle && x11WindowOf(*handle) == target.winId();
    }));

    other.requestActivate();
    ASSERT_TRUE(spinUntil([&] { return other.isActive() && xFocus() == other.winId(); }));
    EXPECT_EQ(poster->postKeyChordTo(*handle, ctrlV), KeystrokePoster::Outcome::notFocused);

    target.requestActivate();
    ASSERT_TRUE(spinUntil([&] { return target.isActive() && xFocus() == target.winId(); }));
    EXPECT_EQ(poster->postKeyChordTo(*handle, ctrlV), KeystrokePoster::Outcome::posted);
    ASSERT_TRUE(spinUntil([&] { return target.vPresses.size() == 1; }));
    EXPECT_EQ(target.vPresses[0], Qt::ControlModifier);

    // Hidden: the window manager moves the focus on, and the keys go nowhere.
    target.hide();
    ASSERT_TRUE(spinUntil([&] { return !target.isActive(); }));
    EXPECT_EQ(poster->postKeyChordTo(*handle, ctrlV), KeystrokePoster::Outcome::notFocused);
    spinEventLoop(std::chrono::milliseconds(100));
    EXPECT_TRUE(other.vPresses.isEmpty());
    EXPECT_EQ(target.vPresses.size(), 1);
}

TEST_F(X11KeyboardTest, TheShortcutIsOursUnlessAnotherClientHoldsIt) {
    auto other = X11GlobalShortcut::create(qgetenv("DISPLAY"));
    auto shortcut = X11GlobalShortcut::create(qgetenv("DISPLAY"));
    ASSERT_TRUE(other && shortcut);
    ASSERT_EQ(other->grab(superShiftV), GlobalShortcut::GrabResult::grabbed);
    EXPECT_EQ(shortcut->grab(superShiftV), GlobalShortcut::GrabResult::taken) << "BadAccess";
    EXPECT_FALSE(shortcut->chord());

    other.reset(); // gives the chord back
    ASSERT_EQ(shortcut->grab(superShiftV), GlobalShortcut::GrabResult::grabbed);
    EXPECT_EQ(shortcut->chord(), superShiftV);
    int presses = 0;
    QObject::connect(shortcut.get(), &GlobalShortcut::activated, [&] { ++presses; });

    // Other chords first: the server handles the keys in order, so by the time the chord's press has
    // arrived, any press of the others would have too.
    for (const KeyChord& notIt : {KeyChord{Qt::MetaModifier, Qt::Key_V},
                                  KeyChord{Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier, Qt::Key_V},
                                  KeyChord{Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_V}})
        ASSERT_TRUE(poster->postKeyChord(notIt));
    ASSERT_TRUE(poster->postKeyChord(superShiftV));
    ASSERT_TRUE(spinUntil([&] { return presses >= 1; }));
    EXPECT_EQ(presses, 1);

    // With Caps Lock on, the chord still counts (one xdotool run keeps the three in order).
    xdotool({QStringLiteral("key"), QStringLiteral("Caps_Lock"), QStringLiteral("super+shift+v"),
             QStringLiteral("Caps_Lock")});
    ASSERT_TRUE(spinUntil([&] { return presses == 2; }));

    shortcut->ungrab();
    EXPECT_FALSE(shortcut->chord());
    auto again = X11GlobalShortcut::create(qgetenv("DISPLAY"));
    EXPECT_EQ(again->grab(superShiftV), GlobalShortcut::GrabResult::grabbed) << "ungrab gave it back";
}

TEST_F(X11KeyboardTest, HoldingTheChordDownActivatesOnce) {
    auto shortcut = X11GlobalShortcut::create(qgetenv("DISPLAY"));
    ASSERT_EQ(shortcut->grab(superShiftV), GlobalShortcut::GrabResult::grabbed);
    int presses = 0;
    QObject::connect(shortcut.get(), &GlobalShortcut::activated, [&] { ++presses; });

    // Held past the server's auto-repeat delay (660 ms by default), V repeats as release-press pairs.
    xdotool({QStringLiteral("keydown"), QStringLiteral("Super_L"), QStringLiteral("Shift_L"),
             QStringLiteral("v")});
    spinEventLoop(std::chrono::milliseconds(1200));
    xdotool(
        {QStringLiteral("keyup"), QStringLiteral("v"), QStringLiteral("Shift_L"), QStringLiteral("Super_L")});
    // A second press after the release counts again; it also flushes what came before.
    ASSERT_TRUE(poster->postKeyChord(superShiftV));
    ASSERT_TRUE(spinUntil([&] { return presses >= 2; }));
    EXPECT_EQ(presses, 2);
}

} // namespace
