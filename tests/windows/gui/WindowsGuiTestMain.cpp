#include <QApplication>
#include <QLocale>
#include <QStyle>
#include <QStyleFactory>

#include <gtest/gtest.h>

// Under a display (the test scripts run every test in a private Xvfb session with a window manager) the
// windows are drawn by the X11 platform as users see them; without one, on the offscreen platform.
// Fusion keeps the look the same whatever style the machine would pick.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(QApplication::style()->standardPalette());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
