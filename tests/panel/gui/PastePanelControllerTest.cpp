/*
 * Drives a PastePanelController through key presses, signals and theme changes, and checks what it
 * does to the store, to the view model and to the panel's visibility. Most input goes straight
 * into handleKey and handleKeyRelease, so the outcome can be read as soon as the call returns; one
 * test sends keys through the native window to check that path too. What the controller hands on
 * arrives by its clipChosen signal, which the fixture records. Preparation ahead of the first
 * opening runs from the event loop, so those tests wait on the prepared signal, with a spy set up
 * before the request.
 */
#include "panel/PastePanelController.h"
#include "PanelHarness.h"
#include "panel/ClipListView.h"
#include "panel/PanelSearchRow.h"
#include "panel/ThumbnailCache.h"
#include "support/FakePlatform.h"

#include <QApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

using namespace panelharness;

namespace {

// The store, preferences, workspace and compositor come from the base classes. C++ builds bases
// before members and destroys them after, so the references given to the controller stay valid for
// its whole life.
class PastePanelControllerTest : public ::testing::Test, public TemporaryStore, public FakePlatform {
  public:
    PastePanelController controller{store, preferences, workspace, compositor};
    // What the panel handed on, in order: each chosen clip's content and the target it named.
    QStringList chosen;
    // Filled in step with chosen, one entry per signal. Tests that clear chosen leave this list
    // alone, so after a clear the two no longer share indexes and back() is the way to the latest
    // target.
    std::vector<std::shared_ptr<RunningApplication>> targets;
    // Shared, so a test can compare a recorded target with this very object and not merely with an
    // equal one.
    std::shared_ptr<FakeRunningApplication> editor = std::make_shared<FakeRunningApplication>(
        QStringLiteral("org.example.Editor"), QStringLiteral("Editor"));

    void SetUp() override {
        // The connection has no context object. It ends with the controller, which belongs to the
        // same fixture as the captured this.
        QObject::connect(&controller, &PastePanelController::clipChosen,
                         [this](const Clip& clip, const std::shared_ptr<RunningApplication>& target) {
                             chosen << clip.content;
                             targets.push_back(target);
                         });
        // Some tests add link clips; with website icons off, their rows ask nothing of the
        // network.
        preferences.setShowLinkFavicons(false);
        // The order and the words matter to the tests: "t" finds two and three, "tw" only two,
        // "fo" only four, and none contains a, b or c.
        store.setClips({clip("one"), clip("two"), clip("three"), clip("four")});
        workspace.setFrontmostApplication(editor);
    }

    // Presses and lets go of a key in the open panel; whether the panel acted on the press.
    bool press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
        // The result is kept from the press, before the release is sent. The release matters as
        // well: a further press of a key not let go counts as a repeat, and two
        // press(Qt::Key_Backspace) calls in a row could then not delete two clips.
        const bool handled = controller.handleKey(QKeyEvent(QEvent::KeyPress, key, modifiers, text));
        controller.handleKeyRelease(QKeyEvent(QEvent::KeyRelease, key, modifiers, text));
        return handled;
    }
    // Sends one press per character with an unknown key code, so the controller has only the
    // event's text to go by. True means that every character was acted on; an empty string gives
    // true.
    bool type(const QString& text) {
        bool handled = true;
        // press() stands before the && so that it still runs after an earlier character was
        // refused. The other way round, the rest of the text would not be sent.
        for (QChar c : text)
            handled = press(Qt::Key_unknown, Qt::NoModifier, QString(c)) && handled;
        return handled;
    }
};

TEST_F(PastePanelControllerTest, ShowingRecordsTheTargetAndStartsAfresh) {
    // Leaves a query and a category behind, so that the checks after show() can tell a reset from
    // values that were at their defaults anyway.
    controller.viewModel().setQuery(QStringLiteral("old"));
    controller.viewModel().setCategory(ClipCategory::text);
    controller.show();
    EXPECT_TRUE(controller.isVisible());
    EXPECT_EQ(controller.viewModel().query(), "");
    EXPECT_EQ(controller.viewModel().category(), ClipCategory::all);
    EXPECT_EQ(controller.panel()->width(), PastePanelView::cardWidth);

    // The target is the application in front when the panel opened, not when the clip is chosen.
    workspace.setFrontmostApplication(nullptr);
    // The workspace has had no frontmost application since just after show(), so the editor can
    // reach targets[0] only if it was recorded at the opening.
    ASSERT_TRUE(press(Qt::Key_Return));
    EXPECT_FALSE(controller.isVisible());
    controller.show();
    ASSERT_TRUE(press(Qt::Key_Return));
    // Stops the test here on a mismatch, since the next lines index into the list.
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0], editor);
    EXPECT_EQ(targets[1], nullptr) << "recorded afresh at each showing";
}

TEST_F(PastePanelControllerTest, ThePanelSitsCentredItsTopAFifthOfTheWayDown) {
    // Across: (1280 - 560) / 2 = 360. Down: 176 is 22% of the height of 800.
    EXPECT_EQ(PastePanelController::placement(QRect(0, 0, 1280, 800), QSize(560, 440)), QPoint(360, 176));
    // An area that doesn't start at the origin, as on a second screen: its offset must be added to
    // both coordinates. Across (1920 - 560) / 2 = 680; down 22% of 1056 is 232.32, which becomes
    // 232.
    EXPECT_EQ(PastePanelController::placement(QRect(1280, 24, 1920, 1056), QSize(560, 440)),
              QPoint(1280 + 680, 24 + 232));
}

TEST_F(PastePanelControllerTest, KeysEditTheQueryMoveAndCloseAsTheTableSays) {
    controller.show();
    PastePanelViewModel& model = controller.viewModel();
    EXPECT_TRUE(type(QStringLiteral("t")));
    EXPECT_EQ(model.query(), "t");
    EXPECT_EQ(model.visibleClips().size(), 2); // two, three
    EXPECT_TRUE(press(Qt::Key_Down));
    EXPECT_EQ(model.selectedIndex(), 1);
    EXPECT_TRUE(press(Qt::Key_Backtab, Qt::ShiftModifier));
    EXPECT_EQ(model.selectedIndex(), 0);
    EXPECT_TRUE(press(Qt::Key_Backspace));
    EXPECT_EQ(model.query(), "");
    EXPECT_EQ(store.clips().size(), 4) << "BackSpace with a query edits the query";

    // Keys the panel must leave to others: handleKey returns false, and neither the query nor the
    // visibility changes. Super+A carries the printable text "a", so the text alone can't decide
    // what is typed; the modifiers count too. The last entry has no modifier, so there it is the
    // text that must be refused.
    const struct {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
    } passedOn[] = {
        {"Ctrl+V", Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16")},
        {"Ctrl+A", Qt::Key_A, Qt::ControlModifier, QStringLiteral("\x01")},
        {"Super+A", Qt::Key_A, Qt::MetaModifier, QStringLiteral("a")},
        {"Ctrl+7 with four rows", Qt::Key_7, Qt::ControlModifier, QStringLiteral("7")},
        {"F5", Qt::Key_F5, Qt::NoModifier, QString()},
        {"a control character", Qt::Key_unknown, Qt::NoModifier, QStringLiteral("\x1b")},
    };
    for (const auto& k : passedOn) {
        SCOPED_TRACE(k.name);
        EXPECT_FALSE(press(k.key, k.modifiers, k.text));
        EXPECT_EQ(model.query(), "");
        EXPECT_TRUE(controller.isVisible());
    }

    // The fixture's clips are all of the text kind, so the walk is short: all, text, and back to
    // all.
    EXPECT_TRUE(press(Qt::Key_Right));
    EXPECT_EQ(model.category(), ClipCategory::text);
    EXPECT_TRUE(press(Qt::Key_Right));
    EXPECT_EQ(model.category(), ClipCategory::all) << "wraps round the chips";

    // No clip matches this query, so the first Escape is pressed over an empty list and must still
    // clear the query before it may close the panel.
    type(QStringLiteral("abc"));
    model.setSelectedIndex(0);
    EXPECT_TRUE(press(Qt::Key_Escape));
    EXPECT_EQ(model.query(), "");
    EXPECT_TRUE(controller.isVisible()) << "the first Escape clears the query";
    EXPECT_TRUE(press(Qt::Key_Escape));
    EXPECT_FALSE(controller.isVisible());
    EXPECT_TRUE(chosen.isEmpty()) << "closing chooses nothing";
}

TEST_F(PastePanelControllerTest, AnyKeyShowsTheCursorAndStartsItBlinkingAgain) {
    controller.show();
    // The caret stands still under reduced motion, so it is switched on here for there to be any
    // blinking to observe.
    controller.view()->setReduceMotion(false);
    PanelSearchRow& row = controller.view()->searchRow();
    // Found by its object name, which ties this test to the name set in the search row; the
    // assertion below catches a mismatch before the pointer is used.
    auto* blink = row.findChild<QTimer*>(QStringLiteral("cursorBlink"));
    ASSERT_NE(blink, nullptr);
    // Hands the timer its own timer event, which makes it fire at once. The blink's timeout is
    // thus reached without waiting in real time. The id is read at each call because a restarted
    // timer gets a new one.
    auto tick = [blink] {
        QTimerEvent event(blink->timerId());
        QCoreApplication::sendEvent(blink, &event);
    };
    // The bound of 1000 ticks ends the loop even if the blinking never stops; the assertion after
    // it then fails instead of the test hanging.
    for (int i = 0; i < 1000 && row.isBlinking(); ++i)
        tick();
    ASSERT_FALSE(row.isBlinking()) << "stopped after its timeout";

    // Keys that leave the query as it is: one passed on, one that moves the selection.
    EXPECT_FALSE(press(Qt::Key_F5));
    EXPECT_TRUE(row.isBlinking());
    // One tick puts the caret into its hidden phase. Without it, the check after Key_Down would
    // pass even if the key did nothing to the caret.
    tick();
    ASSERT_FALSE(row.isCursorShown());
    EXPECT_TRUE(press(Qt::Key_Down));
    EXPECT_TRUE(row.isCursorShown());
    EXPECT_TRUE(row.isBlinking());
}

TEST_F(PastePanelControllerTest, DeletingRemovesTheSelectedClipAndTheLastOneClosesThePanel) {
    controller.show();
    PastePanelViewModel& model = controller.viewModel();
    // Index 1 is "two". Once it is gone the list is one, three, four, and the selection stays at
    // 1, now on "three".
    model.setSelectedIndex(1);
    EXPECT_TRUE(press(Qt::Key_Backspace));
    EXPECT_EQ(store.clips().size(), 3);
    EXPECT_EQ(store.clips()[1].content, "three");
    EXPECT_EQ(model.selectedIndex(), 1);
    // "four", the last row. Its removal leaves two rows, so index 2 is past the end and the
    // selection has to move back to 1.
    model.setSelectedIndex(2);
    EXPECT_TRUE(press(Qt::Key_Delete)) << "the forward Delete key removes a clip too";
    EXPECT_EQ(store.clips().size(), 2);
    EXPECT_EQ(model.selectedIndex(), 1) << "back on the new last row";

    type(QStringLiteral("o"));
    EXPECT_FALSE(press(Qt::Key_Delete)) << "with a query, forward Delete is passed on";
    EXPECT_EQ(store.clips().size(), 2);
    // Clears the query "o" only; the panel stays open, and BackSpace can act on clips again.
    press(Qt::Key_Escape);

    // Two clips are left: the first BackSpace leaves one and the panel open, the second empties
    // the store and closes it.
    EXPECT_TRUE(press(Qt::Key_Backspace));
    EXPECT_TRUE(controller.isVisible());
    EXPECT_TRUE(press(Qt::Key_Backspace));
    EXPECT_TRUE(store.clips().isEmpty());
    EXPECT_FALSE(controller.isVisible()) << "an empty stack closes the panel";
}

// Holding BackSpace to clear a search never goes on to delete clips (a user lost five that way), and a
// deletion is undone with Ctrl+Z, in its place and pinned as it was, while the panel stays open.
TEST_F(PastePanelControllerTest, AHeldBackSpaceNeverDeletesAndCtrlZUndoesDeletions) {
    // Pinned before the contents are recorded, so every later comparison also checks that the pin
    // survives deletion and undo.
    store.togglePin(store.clips()[2].id); // "three"
    controller.show();
    PastePanelViewModel& model = controller.viewModel();
    // Held down, as the X server repeats a key: release-press pairs with one time stamp, which Qt marks
    // as repeats, or not (when the press had not arrived yet as Qt looked); or, with XKB's detectable
    // auto-repeat, presses without releases.
    enum class Repeats { marked, sameTimeStamp, pressesOnly };
    quint64 time = 1000;
    // Sends one repeat of a held key. In the sameTimeStamp case neither event is marked as a
    // repeat, and the equal time stamps of release and press are the only sign of it; in the
    // pressesOnly case the sign is the missing release.
    auto held = [&](int key, Repeats repeats) {
        time += 40;
        if (repeats != Repeats::pressesOnly) {
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(), repeats == Repeats::marked);
            release.setTimestamp(time);
            controller.handleKeyRelease(release);
        }
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString(), repeats == Repeats::marked);
        event.setTimestamp(time);
        return controller.handleKey(event);
    };
    // Selects by content, because deletions and undo shift the indexes. Returns false when no
    // visible clip has that content, so a test can't go on to delete the wrong one.
    auto select = [&](const QString& content) {
        const QList<Clip> visible = model.visibleClips();
        for (qsizetype i = 0; i < visible.size(); ++i)
            if (visible[i].content == content)
                model.setSelectedIndex(i);
        return model.selectedClip() && model.selectedClip()->content == content;
    };
    // The whole stack in order, with a star after pinned clips, so that one comparison covers
    // content, place and pin: one, two, three*, four at the start.
    auto contents = [&] {
        QStringList list;
        for (const Clip& clip : store.clips())
            list << clip.content + (clip.isPinned ? QStringLiteral("*") : QString());
        return list;
    };
    const QStringList before = contents();

    for (const Repeats repeats : {Repeats::marked, Repeats::sameTimeStamp, Repeats::pressesOnly}) {
        SCOPED_TRACE(int(repeats));
        type(QStringLiteral("tw"));
        // The query is "tw": this press leaves "t" and the first repeat empties it. The other four
        // repeats meet an empty query, where a fresh BackSpace would delete the selected clip.
        EXPECT_TRUE(controller.handleKey(QKeyEvent(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier)));
        for (int repeat = 0; repeat < 5; ++repeat)
            EXPECT_TRUE(held(Qt::Key_Backspace, repeats));
        controller.handleKeyRelease(QKeyEvent(QEvent::KeyRelease, Qt::Key_Backspace, Qt::NoModifier));
        EXPECT_EQ(model.query(), "");
        EXPECT_EQ(contents(), before) << "the repeats cleared the query and deleted nothing";

        // A held Delete deletes one clip, not one per repeat.
        ASSERT_TRUE(select(QStringLiteral("four")));
        EXPECT_TRUE(controller.handleKey(QKeyEvent(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier)));
        // Repeats of Delete are still reported as handled, though they remove nothing; they must
        // not be passed on.
        for (int repeat = 0; repeat < 5; ++repeat)
            EXPECT_TRUE(held(Qt::Key_Delete, repeats));
        controller.handleKeyRelease(QKeyEvent(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier));
        EXPECT_EQ(contents(), (QStringList{"one", "two", "three*"}));
        // Puts "four" back, so that the next kind of repeat starts from the same stack.
        EXPECT_TRUE(press(Qt::Key_Z, Qt::ControlModifier));
        EXPECT_EQ(contents(), before);
    }

    ASSERT_TRUE(select(QStringLiteral("three")));
    EXPECT_TRUE(press(Qt::Key_Backspace));
    ASSERT_TRUE(select(QStringLiteral("one")));
    EXPECT_TRUE(press(Qt::Key_Delete));
    EXPECT_EQ(contents(), (QStringList{"two", "four"}));
    // Undo runs backwards through the deletions: "one" went last and returns first, then "three"
    // between "two" and "four".
    EXPECT_TRUE(press(Qt::Key_Z, Qt::ControlModifier));
    EXPECT_EQ(contents(), (QStringList{"one", "two", "four"}));
    EXPECT_TRUE(press(Qt::Key_Z, Qt::ControlModifier));
    EXPECT_EQ(contents(), before) << "each in its place, the pin kept";
    EXPECT_EQ(model.selectedClip()->content, "three") << "what came back is selected";
    // With nothing left to undo, Ctrl+Z is still taken by the panel and changes nothing.
    EXPECT_TRUE(press(Qt::Key_Z, Qt::ControlModifier));
    EXPECT_EQ(contents(), before) << "nothing more to undo";

    // Undo belongs to the opening that deleted.
    ASSERT_TRUE(select(QStringLiteral("two")));
    EXPECT_TRUE(press(Qt::Key_Backspace));
    // Closing ends the undo history, so the Ctrl+Z after reopening is handled but "two" stays
    // deleted.
    controller.hide();
    controller.show();
    EXPECT_TRUE(press(Qt::Key_Z, Qt::ControlModifier));
    EXPECT_EQ(contents(), (QStringList{"one", "three*", "four"}));
}

TEST_F(PastePanelControllerTest, ChoosingAClipClosesThePanelAndHandsItOn) {
    // Each case takes the fixture as a parameter, so the table's functions capture nothing and act
    // on the running test.
    const struct {
        const char* name;
        std::function<void(PastePanelControllerTest&)> choose;
        const char* chosen;
    } cases[] = {
        {"Return on the selected row",
         [](PastePanelControllerTest& t) {
             t.press(Qt::Key_Down);
             // Return comes with the text of a carriage return, as a real key press does; it must
             // choose the row and not be added to the query.
             t.press(Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
         },
         "two"},
        {"keypad Enter", [](PastePanelControllerTest& t) { t.press(Qt::Key_Enter, Qt::KeypadModifier); },
         "one"},
        {"Ctrl+3", [](PastePanelControllerTest& t) { t.press(Qt::Key_3, Qt::ControlModifier); }, "three"},
        {"a typed query, then Return",
         [](PastePanelControllerTest& t) {
             t.type(QStringLiteral("fo"));
             t.press(Qt::Key_Return);
         },
         "four"},
        {"a click on a row",
         [](PastePanelControllerTest& t) { Q_EMIT t.controller.view()->clipClicked(t.store.clips()[2]); },
         "three"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        chosen.clear();
        // Opening again resets the query and selection, so the cases don't depend on each other:
        // after "fo" was typed, the click case starts with the full list.
        controller.show();
        c.choose(*this);
        EXPECT_FALSE(controller.isVisible());
        EXPECT_EQ(chosen, QStringList{QString::fromUtf8(c.chosen)});
        EXPECT_EQ(targets.back(), editor);
    }

    controller.show();
    // There are four rows, so index 9 selects none of them.
    controller.viewModel().setSelectedIndex(9);
    chosen.clear();
    EXPECT_TRUE(press(Qt::Key_Return));
    EXPECT_FALSE(controller.isVisible()) << "Return without a selection closes";
    EXPECT_TRUE(chosen.isEmpty());
}

TEST_F(PastePanelControllerTest, ThePanelIsPreparedWhenIdleWithoutShowingAndOpensFromThereAsUsual) {
    QSignalSpy prepared(&controller, &PastePanelController::prepared);
    QSignalSpy shown(&controller, &PastePanelController::shown);
    QSignalSpy hidden(&controller, &PastePanelController::hidden);
    // Only asks for the preparation. It must not finish inside this call: prepared.wait() below
    // counts only a signal that arrives while it is waiting.
    controller.prepareWhenIdle();
    EXPECT_EQ(controller.panel(), nullptr) << "made later, when the event loop is idle";
    ASSERT_TRUE(prepared.wait(5000));
    ASSERT_NE(controller.panel(), nullptr);
    ASSERT_NE(controller.panel()->windowHandle(), nullptr) << "the native window is made ahead";
    EXPECT_FALSE(controller.isVisible());
    EXPECT_FALSE(controller.panel()->windowHandle()->isVisible());
    EXPECT_NE(QGuiApplication::focusWindow(), controller.panel()->windowHandle());
    EXPECT_EQ(shown.count(), 0);
    EXPECT_EQ(hidden.count(), 0);
    EXPECT_TRUE(controller.isPrepared());

    controller.show();
    ASSERT_TRUE(controller.isVisible()) << "the first opening does not wait";
    const QScreen* screen = controller.panel()->screen();
    // The position is computed from the panel's actual size, so this also fails if the panel was
    // resized after it had been placed.
    EXPECT_EQ(controller.panel()->pos(),
              PastePanelController::placement(screen->availableGeometry(), controller.panel()->size()));
    EXPECT_EQ(controller.panel()->width(), PastePanelView::cardWidth);
    // Typed into the window, as the window system delivers keys: they reach the controller.
    QWindow* window = controller.panel()->windowHandle();
    QTest::keyClick(window, Qt::Key_T, Qt::NoModifier);
    QTest::keyClick(window, Qt::Key_W, Qt::NoModifier);
    EXPECT_EQ(controller.viewModel().query(), "tw");
    QTest::keyClick(window, Qt::Key_Return, Qt::NoModifier);
    EXPECT_FALSE(controller.isVisible());
    EXPECT_EQ(chosen, QStringList{"two"});
    // Opening the prepared panel used what was there and did not prepare it a second time.
    EXPECT_EQ(prepared.count(), 1);
}

TEST_F(PastePanelControllerTest, APreparedPanelLooksAsOneMadeByItsFirstShow) {
    // A link, an image and a pinned clip, so that the comparison covers rows that are drawn
    // differently.
    store.setClips({clip("one"), clip("https://example.org/two", ClipKind::url), imageClip(30),
                    clip("four", ClipKind::text, true)});
    // Shares the store and preferences with the fixture's controller but is never asked to
    // prepare, so its panel is first made by show().
    PastePanelController fresh{store, preferences, workspace, compositor};
    QSignalSpy prepared(&controller, &PastePanelController::prepared);
    controller.prepareWhenIdle();
    ASSERT_TRUE(prepared.wait(5000));
    QImage pictures[2];
    PastePanelController* both[2] = {&controller, &fresh};
    for (int i = 0; i < 2; ++i) {
        PastePanelController& c = *both[i];
        c.show();
        ASSERT_TRUE(c.isVisible());
        // The caret stands still, and the image's thumbnail is in, whenever it was asked for.
        c.view()->setReduceMotion(true);
        // The thumbnail is made in the background. Without this wait, one picture could show it
        // and the other not, and they would differ for a reason that has nothing to do with
        // preparation.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !c.view()->list().thumbnails().isPending(store.clips()[2].id); }, 5000));
        QCoreApplication::processEvents();
        pictures[i] = c.panel()->grab().toImage();
        // Hidden before the next one opens, so that each panel is pictured as the only one
        // showing.
        c.hide();
    }
    // Two null images compare equal, so a failed grab would otherwise pass as a match.
    EXPECT_FALSE(pictures[0].isNull());
    EXPECT_EQ(pictures[0].size(), pictures[1].size());
    EXPECT_TRUE(pictures[0] == pictures[1]) << "the prepared panel draws otherwise than a fresh one";
}

TEST_F(PastePanelControllerTest, AHiddenPanelIsPreparedAgainOnceAfterEachKindOfThemeChange) {
    QSignalSpy prepared(&controller, &PastePanelController::prepared);
    controller.prepareWhenIdle();
    ASSERT_TRUE(prepared.wait(5000));
    // The palette and font belong to the whole application. They are kept here and put back at the
    // end, so that later tests don't run with the changed ones.
    const QPalette palette = QApplication::palette();
    const QFont font = QApplication::font();
    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"the palette",
         [] {
             QPalette dark = QApplication::palette();
             dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x24));
             dark.setColor(QPalette::WindowText, Qt::white);
             QApplication::setPalette(dark);
         }},
        {"the font",
         [font] {
             QFont larger = font;
             larger.setPointSizeF(font.pointSizeF() + 3);
             QApplication::setFont(larger);
         }},
        {"the desktop's theme (icon theme, style hints), as Qt tells each window",
         [this] {
             QEvent themeChange(QEvent::ThemeChange);
             QCoreApplication::sendEvent(controller.panel()->windowHandle(), &themeChange);
         }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        prepared.clear();
        c.change();
        ASSERT_TRUE(prepared.wait(5000));
        // The rest of the burst of events is handled too: still one drawing.
        QCoreApplication::processEvents();
        // wait() returned at the first signal. These rounds give a second, unwanted preparation
        // the chance to run, so that the count of 1 means something.
        QCoreApplication::processEvents();
        EXPECT_EQ(prepared.count(), 1);
        EXPECT_FALSE(controller.isVisible());
    }

    // An open panel repaints itself: nothing is drawn off screen, and it stays open.
    controller.show();
    prepared.clear();
    // Restoring the palette and font serves as the theme change that the open panel has to take
    // without being prepared again.
    QApplication::setPalette(palette);
    QApplication::setFont(font);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(prepared.count(), 0);
    EXPECT_TRUE(controller.isVisible());
    controller.hide();
}

TEST_F(PastePanelControllerTest, TheFirstOpeningDoesNotWaitWhenAnotherWindowOfOursJustClosed) {
    // Both ways a panel can be before its first opening: not made yet, or made ahead and never shown.
    for (const bool prepare : {false, true}) {
        SCOPED_TRACE(prepare ? "prepared when idle" : "not made yet");
        // A new controller for each round, since a panel has only one first opening.
        PastePanelController c{store, preferences, workspace, compositor};
        if (prepare) {
            QSignalSpy prepared(&c, &PastePanelController::prepared);
            c.prepareWhenIdle();
            ASSERT_TRUE(prepared.wait(5000));
        }
        {
            // The inner block destroys this window at its end, which leaves the application active
            // for a moment with no focus window.
            QWidget other;
            other.show();
            other.activateWindow();
            if (!QTest::qWaitFor([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; },
                                 3000))
                GTEST_SKIP() << "the window system did not activate the window";
        }
        // The application is still active, with no focus window: nothing of the panel's to wait for.
        if (QGuiApplication::applicationState() != Qt::ApplicationActive || QGuiApplication::focusWindow())
            GTEST_SKIP() << "the window system already moved on";
        // No events are processed between show() and the check, so a panel that waited for a focus
        // change would still be hidden here.
        c.show();
        EXPECT_TRUE(c.isVisible()) << "the first opening waited for a focus change";
        c.hide();
    }
}

} // namespace
