// The pointer watch against a real X server: presses typed with xdotool (XTEST), as the user's would
// arrive.

#include "X11TestSupport.h"

#include "platform/x11/X11PointerWatch.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

void click(const char* button) {
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("click"), QString::fromLatin1(button)});
}

// Only while watching, and only button presses: the wheel's steps are not clicks.
TEST(X11PointerWatchTest, ReportsButtonPressesWhileWatchingAndNotTheWheel) {
    auto watch = X11PointerWatch::create(qgetenv("DISPLAY"));
    ASSERT_TRUE(watch);
    EXPECT_FALSE(watch->isWatching());
    int presses = 0;
    QObject::connect(watch.get(), &PointerWatch::pressed, [&] { ++presses; });
    // Nothing more than `count` arrives within a moment.
    const auto settlesAt = [&](int count) {
        return spinUntil([&] { return presses >= count; }) &&
               !spinUntil([&] { return presses > count; }, std::chrono::milliseconds(300)) &&
               presses == count;
    };

    click("1"); // not watching yet
    watch->setWatching(true);
    click("4"); // the wheel, up and down
    click("5");
    click("3");
    click("1");
    EXPECT_TRUE(settlesAt(2)) << presses;

    watch->setWatching(false);
    click("1");
    watch->setWatching(true);
    click("2");
    EXPECT_TRUE(settlesAt(3)) << presses << ": a press made while not watching is never reported";
}

} // namespace
