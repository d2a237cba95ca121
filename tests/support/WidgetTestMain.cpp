#include <QApplication>
#include <QLocale>
#include <QStyle>
#include <QStyleFactory>

#include <gtest/gtest.h>

// The main of the test programs that show real windows (the panel, the settings and other windows).
// Under a display (the test scripts run every test in a private Xvfb session with a window manager)
// they are drawn by the X11 platform as users see them; without one, on the offscreen platform, so the
// tests still run. Fusion keeps the look the same whatever style the machine would pick.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Times and counts as a US English desktop writes them, whatever the machine's locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(QApplication::style()->standardPalette());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
