#include <QGuiApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include <cstdio>

// The X11 backend's tests need a real X server with a window manager: scripts/with-x11-session.
// Without a display they fail rather than skip, so a run that was meant to test X11 cannot pass
// without doing so.
int main(int argc, char** argv) {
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
