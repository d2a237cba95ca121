#include <QGuiApplication>
#include <QLocale>

#include "../support/TestListing.h"

#include <gtest/gtest.h>

#include <cstdio>

// In sanitizer builds: Qt's GUI start-up leaves one allocation of libdbus (its D-Bus connection for
// the platform theme) unfreed at exit. Not ours, and nothing to fix here; without sanitizers this
// function is never called.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

// The X11 backend's tests need a real X server with a window manager: scripts/with-x11-session.
// Without a display they fail rather than skip, so a run that was meant to test X11 cannot pass
// without doing so. Listing the cases needs none.
int main(int argc, char** argv) {
    if (onlyListsTests(argc, argv)) {
        ::testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fprintf(stderr, "platform_x11_tests: no DISPLAY; run it under scripts/with-x11-session\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
