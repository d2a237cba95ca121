/*
 * Drives the first-start window with simulated mouse and key input and checks both what it shows
 * and what reaches the disk. Each test calls open(), which builds the login item manager and the
 * window controller on temporary paths and fakes, then waits until the window is exposed. Tests
 * find widgets by object name and compare the view's state with the preferences file, the
 * autostart entry or the fake pasteboard. Whatever should differ at the start, such as the
 * shortcut, has to be set before open(). A check made straight after an action demands an
 * immediate effect, while one inside eventually() leaves the event loop time to work.
 */
#include "windows/OnboardingWindowController.h"

#include "model/DefaultsDatabase.h"
#include "model/PreferencesStore.h"
#include "platform/ClipboardFormats.h"
#include "platform/LoginItemManager.h"
#include "platform/fake/FakeKeystrokePoster.h"
#include "platform/fake/FakePasteboard.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

// QTRY_* report through QTest's own failure channel; this waits for a condition and lets gtest judge it.
template <typename Condition> bool eventually(Condition condition, int timeoutMs = 10000) {
    // qWaitFor keeps processing events while it waits, so timers and queued calls can make the
    // condition true. It returns as soon as that happens, and false once the timeout has passed.
    return QTest::qWaitFor(condition, timeoutMs);
}

// Members are initialised in the order they are declared, and several build on earlier ones: the
// paths need dir, defaults needs preferencesFile, and preferences needs defaults. Keep that order
// when adding or moving a member.
class OnboardingWindowTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    QString preferencesFile = dir.filePath(QStringLiteral("config/Vellumo/preferences.json"));
    QString autostartEntry = dir.filePath(QStringLiteral("config/autostart/vellumo.desktop"));
    QString executable = dir.filePath(QStringLiteral("bin/vellumo"));
    DefaultsDatabase defaults{preferencesFile};
    PreferencesStore preferences{defaults};
    std::unique_ptr<LoginItemManager> loginItems;
    FakePasteboard pasteboard;
    FakeKeystrokePoster keystrokes; // the display offers no XTEST until a test says so
    // open() hands this to the controller, so a test that wants another chord assigns it first.
    KeyChord shortcut{Qt::MetaModifier | Qt::ShiftModifier, Qt::Key_V};
    std::unique_ptr<OnboardingWindowController> controller;
    // Raised by the handler that open() connects, once for each dismissed signal.
    int dismissals = 0;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        keystrokes.setCanPostKeystrokes(false);
        // QFile::open() creates a file but not its folders, so bin has to exist before the next
        // step.
        QDir().mkpath(QFileInfo(executable).path());
        QFile program(executable);
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        // An empty file with the owner's execute bit is enough to give LoginItemManager a program
        // path that exists and may be run.
        program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void TearDown() override {
        // The controller was built on *loginItems, so it goes first, while that object is still
        // alive.
        controller.reset();
        loginItems.reset();
    }

    // Opens the window as the application does at its first start, with the autostart entry at `entry`.
    void open(const QString& entry = {}) {
        // An empty entry means the usual path: open() uses autostartEntry, while the refusal test
        // passes a path that cannot be created.
        loginItems = std::make_unique<LoginItemManager>(entry.isEmpty() ? autostartEntry : entry, executable);
        controller = std::make_unique<OnboardingWindowController>(OnboardingWindowController::Services{
            preferences, *loginItems, pasteboard, keystrokes,
            QStringLiteral("This display does not offer the XTEST extension."), shortcut});
        // The lambda captures the fixture, and the connection ends with the controller, which
        // TearDown() destroys before the counter goes away.
        QObject::connect(controller.get(), &OnboardingWindowController::dismissed, [this] { ++dismissals; });
        controller->show();
        // A failed ASSERT leaves open() but not the test that called it. These macros return
        // without a value, which is why the helper is void.
        ASSERT_NE(window(), nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    }

    QWidget* window() const { return controller->window(); }
    // The controller's window is itself the view, so tests read the step and state from it
    // directly. The cast gives null for a window of another class.
    OnboardingView* view() const { return qobject_cast<OnboardingView*>(window()); }

    template <typename T = QWidget> T* find(const char* name) const {
        T* widget = window()->findChild<T*>(QString::fromLatin1(name));
        // Reports the missing name without stopping the test; the caller then receives null.
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QPushButton* primary() const { return find<QPushButton>("primaryButton"); }
    QPushButton* back() const { return find<QPushButton>("backButton"); }

    void click(QWidget* widget) {
        // A hidden button fails here under its object name, so a test cannot walk on through a
        // control that users could not reach.
        ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }

    // What preferences.json holds, read from the disk (not from the store).
    QJsonObject storedPreferences() const {
        QFile file(preferencesFile);
        // A file that is missing gives an empty object, and so does one that is not valid JSON.
        // Tests can therefore ask for a key before anything has been stored.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    void screenshot(const QString& name) {
        QDir().mkpath(QStringLiteral(VELLUMO_SCREENSHOT_DIR));
        QTest::qWait(300); // the step dots slide over in 0.15 s
        // The folder macro has to be a string literal, because it is joined to "/" at compile
        // time.
        EXPECT_TRUE(window()->grab().save(QStringLiteral(VELLUMO_SCREENSHOT_DIR "/") + name))
            << name.toStdString();
    }
};

TEST_F(OnboardingWindowTest, ContinueBackAndReturnWalkTheSteps) {
    open();
    EXPECT_EQ(window()->windowTitle(), "Welcome to Vellumo");
    EXPECT_EQ(window()->size(), QSize(500, 575));
    EXPECT_EQ(window()->minimumSize(), window()->maximumSize()) << "not resizable";

    EXPECT_EQ(view()->step(), 0);
    EXPECT_FALSE(back()->isVisible()) << "no Back on the first step";
    click(primary());
    EXPECT_EQ(view()->step(), 1);
    EXPECT_TRUE(back()->isVisible());

    // Return presses the primary button wherever the focus is, the trial field included.
    QTest::keyClick(window(), Qt::Key_Return);
    EXPECT_EQ(view()->step(), 2);
    auto* field = find<QLineEdit>("trialField");
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(view()->step(), 3);
    EXPECT_EQ(primary()->text(), "Finish");

    click(back());
    EXPECT_EQ(view()->step(), 2);
    EXPECT_EQ(primary()->text(), "Continue");
    // Two presses lead from step 2 back to step 0, where Back disappears again.
    click(back());
    click(back());
    EXPECT_EQ(view()->step(), 0);
    EXPECT_FALSE(back()->isVisible());
    EXPECT_FALSE(preferences.hasCompletedOnboarding()) << "walking about finishes nothing";
}

// The steps teach the shortcut the application holds, whichever it is.
TEST_F(OnboardingWindowTest, TheStepsNameTheShortcutTheyAreGiven) {
    // Has to come before open(), which passes the chord on when it builds the controller.
    shortcut = {Qt::ControlModifier | Qt::AltModifier, Qt::Key_H};
    open();
    QStringList texts;
    for (const QLabel* label : window()->findChildren<QLabel*>())
        texts << label->text();
    // filter() keeps the texts that contain the phrase, so exactly two labels must name the new
    // chord. On failure all label texts are printed.
    EXPECT_EQ(texts.filter(QStringLiteral("press Ctrl+Alt+H")).size(), 2) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.filter(QStringLiteral("Super")).isEmpty()) << texts.join('|').toStdString();
}

TEST_F(OnboardingWindowTest, FinishRecordsCompletionAndCloses) {
    open();
    // Steps count from 0, so three presses reach step 3, the last one, where the primary button
    // finishes instead of continuing.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(window(), Qt::Key_Return);
    ASSERT_EQ(view()->step(), 3);
    click(primary());

    // Read from the disk with no wait in between: completion must be stored by the time the click
    // returns. Only the closing of the window is given time.
    EXPECT_EQ(storedPreferences().value("hasCompletedOnboarding"), QJsonValue(true));
    EXPECT_TRUE(eventually([&] { return !window()->isVisible(); }));
    EXPECT_EQ(dismissals, 1);
}

TEST_F(OnboardingWindowTest, CloseButtonDismissesWithoutCompleting) {
    open();
    // Closing from step 1 shows that having moved forward does not count as completing.
    click(primary());
    QWidget* first = window();
    window()->close();

    EXPECT_FALSE(window()->isVisible());
    EXPECT_EQ(dismissals, 1);
    EXPECT_FALSE(preferences.hasCompletedOnboarding());
    // The key must be absent, not merely false: dismissing writes no answer at all.
    EXPECT_FALSE(storedPreferences().contains("hasCompletedOnboarding"));

    // The controller keeps its window: showing again brings back the same one.
    controller->show();
    EXPECT_EQ(window(), first);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window()));
    EXPECT_EQ(dismissals, 1);
}

TEST_F(OnboardingWindowTest, DirectPastingStateFollowsTheDisplayWithinAPoll) {
    open();
    click(primary());
    ASSERT_EQ(view()->step(), 1);
    auto* enabled = find("directPastingEnabled");
    auto* unavailable = find("directPastingUnavailable");
    EXPECT_FALSE(enabled->isVisible());
    EXPECT_TRUE(unavailable->isVisible());
    EXPECT_TRUE(find<QLabel>("directPastingUnavailableText")->text().contains("XTEST extension"));
    EXPECT_TRUE(primary()->isEnabled()) << "there is nothing to grant, so the flow must go on without it";
    screenshot(QStringLiteral("onboarding-step2-no-xtest.png"));

    // Nothing tells the window about this change. It has to notice by asking again while the step
    // stays open.
    keystrokes.setCanPostKeystrokes(true);
    EXPECT_TRUE(eventually([&] { return enabled->isVisible(); }));
    EXPECT_FALSE(unavailable->isVisible());
    EXPECT_TRUE(view()->isAccessibilityTrusted());

    // Checked at once when shown again, not a second later.
    window()->close();
    // Changed while the window is closed, and no wait follows show(), so the new answer must come
    // from show() itself.
    keystrokes.setCanPostKeystrokes(false);
    controller->show();
    EXPECT_FALSE(view()->isAccessibilityTrusted());
    EXPECT_TRUE(unavailable->isVisible());
}

// The window opens by itself at the first start and may stay open on any step: only the step that shows
// the answer may keep a timer (every other step would wake the program every second for nothing), and
// entering that step must not show an answer from before.
TEST_F(OnboardingWindowTest, DirectPastingIsPolledOnlyOnItsOwnStep) {
    open();
    auto* poll = view()->findChild<QTimer*>(QStringLiteral("trustPoll"));
    ASSERT_NE(poll, nullptr);
    auto* enabled = find("directPastingEnabled");

    // One entry per step, indexed from 0: only step 1 may have a running timer.
    const bool polledOnStep[OnboardingView::stepCount] = {false, true, false, false};
    for (int step = 0; step < OnboardingView::stepCount; ++step) {
        ASSERT_EQ(view()->step(), step);
        EXPECT_EQ(poll->isActive(), polledOnStep[step]) << "step " << step;
        if (step == 0)
            keystrokes.setCanPostKeystrokes(true); // found when the next step shows, not a poll later
        if (step == OnboardingView::directPastingStep) {
            EXPECT_TRUE(enabled->isVisible());
        }
        // Stops before the last step, where the primary button would finish and close the window.
        // The loop therefore ends on step 3.
        if (step + 1 < OnboardingView::stepCount)
            click(primary());
    }
    // Two presses lead from step 3 to step 1, so polling must also start when the step is entered
    // backwards.
    click(back());
    click(back());
    EXPECT_TRUE(poll->isActive()) << "back on the direct-pasting step";
    window()->close();
    EXPECT_FALSE(poll->isActive()) << "a closed window asks nothing";
}

TEST_F(OnboardingWindowTest, SampleChipsCopyAndConfirmBriefly) {
    open();
    click(primary());
    click(primary());
    auto* email = find<QAbstractButton>("emailSampleChip");
    auto* link = find<QAbstractButton>("linkSampleChip");
    // Reads a property by name. A chip without it yields an invalid value, which counts as false.
    const auto copied = [](QAbstractButton* chip) { return chip->property("copied").toBool(); };

    click(email);
    EXPECT_EQ(pasteboard.bytes(clipboardformat::plainTextUtf8), email->text().toUtf8());
    EXPECT_TRUE(copied(email));
    EXPECT_FALSE(copied(link));

    // Taken after the first chip, so that the second press can be measured alone: a copy done in
    // two writes would raise the count by 2.
    const qint64 countAfterEmail = pasteboard.changeCount();
    click(link);
    EXPECT_EQ(pasteboard.changeCount(), countAfterEmail + 1) << "one clipboard change per press";
    EXPECT_EQ(pasteboard.bytes(clipboardformat::plainTextUtf8), link->text().toUtf8());
    EXPECT_TRUE(link->text().startsWith("https://"));
    EXPECT_FALSE(copied(email)) << "the checkmark moves to the chip pressed last";
    EXPECT_TRUE(copied(link));
    EXPECT_EQ(view()->copiedSample(), link->text());

    // No further press happens here, so the confirmation has to clear by itself, and the view's
    // copied sample with it.
    EXPECT_TRUE(eventually([&] { return !copied(link); }));
    EXPECT_FALSE(copied(email));
    EXPECT_EQ(view()->copiedSample(), std::nullopt);
}

TEST_F(OnboardingWindowTest, LaunchAtLoginCheckboxReachesTheAutostartEntry) {
    open();
    // The checkbox is on the last step, and click() insists on a visible widget, so the test walks
    // there first.
    for (int i = 0; i < 3; ++i)
        click(primary());
    auto* checkbox = find<QCheckBox>("launchAtLogin");
    EXPECT_FALSE(checkbox->isChecked());

    click(checkbox);
    EXPECT_TRUE(QFile::exists(autostartEntry));
    EXPECT_TRUE(checkbox->isChecked());
    click(checkbox);
    EXPECT_FALSE(QFile::exists(autostartEntry));
    EXPECT_FALSE(checkbox->isChecked());

    // A change made elsewhere (the settings window) shows here too.
    loginItems->setEnabled(true);
    EXPECT_TRUE(checkbox->isChecked());
}

TEST_F(OnboardingWindowTest, LaunchAtLoginSpringsBackWhenRefused) {
    // The autostart folder cannot be made: a file stands where it should be.
    QFile blocker(dir.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    open(dir.filePath(QStringLiteral("blocked/autostart/vellumo.desktop")));
    for (int i = 0; i < 3; ++i)
        click(primary());
    auto* checkbox = find<QCheckBox>("launchAtLogin");
    // The box starts unchecked, so this click asks for the entry. Ending unchecked means the
    // refusal was noticed and the box reset.
    click(checkbox);
    EXPECT_FALSE(checkbox->isChecked());
}

// Every step as users see it, for people to look at; the first one is the README's picture.
TEST_F(OnboardingWindowTest, Screenshots) {
    keystrokes.setCanPostKeystrokes(true);
    open();
    // Counts from 1 for the file names, while the view counts from 0: picture 3 shows step 2, the
    // one with the trial field and the chips.
    for (int step = 1; step <= 4; ++step) {
        if (step == 3) {
            find<QLineEdit>("trialField")->setFocus();
            click(find("linkSampleChip"));
        }
        screenshot(QStringLiteral("onboarding-step%1.png").arg(step));
        if (step == 1) {
            // With the window manager's frame, as it sits on the screen.
            QScreen* screen = window()->screen();
            // Window id 0 means the whole screen, from which the frame's rectangle is cut. A grab
            // of the widget alone would lack the title bar.
            EXPECT_TRUE(screen
                            ->grabWindow(0, window()->frameGeometry().x(), window()->frameGeometry().y(),
                                         window()->frameGeometry().width(),
                                         window()->frameGeometry().height())
                            .save(QStringLiteral(VELLUMO_SCREENSHOT_DIR "/onboarding-window.png")));
        }
        if (step < 4)
            click(primary());
    }

    QIcon icon(QStringLiteral(":/vellumo/vellumo.svg"));
    ASSERT_FALSE(icon.isNull());
    // The largest size gets no number in its name: 16 gives app-icon16.png and 256 gives
    // app-icon.png.
    for (int side : {16, 32, 256})
        EXPECT_TRUE(icon.pixmap(side, side)
                        .save(QStringLiteral(VELLUMO_SCREENSHOT_DIR "/app-icon%1.png")
                                  .arg(side == 256 ? QString() : QString::number(side))));
}

} // namespace
