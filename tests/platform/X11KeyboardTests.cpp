// Keystrokes posted with XTEST and the global shortcut's grab, against a real X server: a window of
// this process receives the keys, xdotool holds modifiers down as a user's fingers would, and a second
// shortcut object (a client of its own) stands for another program that wants the same chord.

#include "X11TestSupport.h"

#include "platform/DesktopEntryIndex.h"
#include "platform/x11/X11GlobalShortcut.h"
#include "platform/x11/X11Keymap.h"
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

// The panel is a popup whose keyboard grab Qt makes and ends on its own connection; the keys go out on
// the poster's. Posted before the server has taken Qt's ungrab, they would reach the hidden popup (a
// grab does not move the focus, so the focus check passes) and the target none. Qt's hide() sends the
// ungrab and the unmap at once, which hides the race on an idle server; with the ungrab still in Qt's
// buffer the keys were lost every time. Several rounds each: a race the poster must win every time.
TEST_F(X11KeyboardTest, APastePostedAsThePanelClosesReachesTheTarget) {
    auto workspace = X11Workspace::create(qgetenv("DISPLAY"), std::make_shared<DesktopEntryIndex>());
    ASSERT_TRUE(workspace);
    KeyWindow target;
    target.resize(200, 100);
    target.show();
    target.requestActivate();
    std::shared_ptr<RunningApplication> handle;
    ASSERT_TRUE(spinUntil([&] {
        handle = workspace->frontmostApplication();
        return target.isActive() && handle && x11WindowOf(*handle) == target.winId() &&
               xFocus() == target.winId();
    }));

    KeyWindow panel;
    panel.setFlags(Qt::Popup | Qt::FramelessWindowHint);
    panel.resize(100, 50);
    for (const bool hiddenFirst : {true, false}) {
        SCOPED_TRACE(hiddenFirst ? "ungrabbed and hidden, as Qt closes a popup"
                                 : "the ungrab still in Qt's buffer");
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            target.vPresses.clear();
            panel.show();
            ASSERT_TRUE(spinUntil([&] { return panel.isExposed() && panel.setKeyboardGrabEnabled(true); }));
            panel.setKeyboardGrabEnabled(false);
            if (hiddenFirst)
                panel.hide();
            EXPECT_EQ(poster->postKeyChordTo(*handle, ctrlV), KeystrokePoster::Outcome::posted);
            panel.hide();
            ASSERT_TRUE(spinUntil([&] { return target.vPresses.size() + panel.vPresses.size() == 1; }));
            EXPECT_EQ(target.vPresses.size(), 1);
            EXPECT_TRUE(panel.vPresses.isEmpty());
            panel.vPresses.clear();
        }
    }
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

// The keyboard switched to another layout with setxkbmap for the life of the object, and back to US
// English at the end, whatever the test did in between.
class KeyboardLayout {
  public:
    explicit KeyboardLayout(const QStringList& arguments) { switchTo(arguments); }
    ~KeyboardLayout() { switchTo({QStringLiteral("us")}); }
    static void switchTo(const QStringList& arguments) {
        ASSERT_EQ(QProcess::execute(QStringLiteral("setxkbmap"), arguments), 0)
            << "setxkbmap " << arguments.join(u' ').toStdString();
    }
};

const QStringList dvorak{QStringLiteral("-layout"), QStringLiteral("us"), QStringLiteral("-variant"),
                         QStringLiteral("dvorak")};
// Dvorak gives K on the key that is V in US English, and V on US English's full stop.
const KeyChord superShiftK{Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_K};

TEST_F(X11KeyboardTest, TheShortcutMovesWithItsLetterWhenTheLayoutChanges) {
    auto shortcut = X11GlobalShortcut::create(qgetenv("DISPLAY"));
    ASSERT_EQ(shortcut->grab(superShiftV), GlobalShortcut::GrabResult::grabbed);
    int presses = 0;
    QObject::connect(shortcut.get(), &GlobalShortcut::activated, [&] { ++presses; });

    KeyboardLayout layout(dvorak);
    // Another client can take Super+Shift on the old key (now K) once the shortcut has let it go.
    auto other = X11GlobalShortcut::create(qgetenv("DISPLAY"));
    ASSERT_TRUE(spinUntil([&] { return other->grab(superShiftK) == GlobalShortcut::GrabResult::grabbed; }))
        << "the grab stayed on the old key";
    other.reset();
    EXPECT_EQ(shortcut->chord(), superShiftV);

    // xdotool finds each keysym's key in the current mapping. The server handles the keys in order:
    // by the time V's press has arrived, a press of the old key would have too.
    xdotool({QStringLiteral("key"), QStringLiteral("super+shift+k"), QStringLiteral("super+shift+v")});
    ASSERT_TRUE(spinUntil([&] { return presses >= 1; })) << "Super+Shift+V on its Dvorak key";
    EXPECT_EQ(presses, 1) << "Super+Shift+K on the old key is not the shortcut";
}

// Another program's grab of every chord on the key where Dvorak puts V (US English's full stop),
// made while US English is in use. Unlike our shortcut it stays on that key whatever the layout.
class FullStopKeyGrab {
  public:
    FullStopKeyGrab() : m_connection(x11::Connection::open(qgetenv("DISPLAY"))) {
        constexpr x11::Keysym fullStop = 0x2e;
        const auto keymap = m_connection ? x11::Keymap::fetch(*m_connection) : std::nullopt;
        const auto key = keymap ? keymap->keycode(fullStop) : std::nullopt;
        if (!key)
            return;
        xcb_connection_t* c = m_connection->get();
        x11::Owned<xcb_generic_error_t> error(
            xcb_request_check(c, xcb_grab_key_checked(c, 0, m_connection->root(), XCB_MOD_MASK_ANY, *key,
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
        m_held = !error;
    }
    bool held() const { return m_held; }

  private:
    std::shared_ptr<x11::Connection> m_connection; // closing it gives the key back
    bool m_held = false;
};

TEST_F(X11KeyboardTest, AShortcutMovedOntoAKeyAnotherProgramHoldsComesBackAtTheNextChange) {
    auto shortcut = X11GlobalShortcut::create(qgetenv("DISPLAY"));
    ASSERT_EQ(shortcut->grab(superShiftV), GlobalShortcut::GrabResult::grabbed);
    int presses = 0;
    QObject::connect(shortcut.get(), &GlobalShortcut::activated, [&] { ++presses; });
    auto other = std::make_unique<FullStopKeyGrab>();
    ASSERT_TRUE(other->held());

    KeyboardLayout layout(dvorak);
    ASSERT_TRUE(spinUntil([&] { return !shortcut->chord(); })) << "it says it holds a key it could not take";
    EXPECT_EQ(presses, 0);

    other.reset();
    KeyboardLayout::switchTo({QStringLiteral("us")});
    ASSERT_TRUE(spinUntil([&] { return shortcut->chord() == superShiftV; })) << "grabbed again on V's key";
    xdotool({QStringLiteral("key"), QStringLiteral("super+shift+v")});
    ASSERT_TRUE(spinUntil([&] { return presses >= 1; }));
    EXPECT_EQ(presses, 1);
}

} // namespace
