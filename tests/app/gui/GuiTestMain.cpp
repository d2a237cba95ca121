#include <QApplication>

#include <gtest/gtest.h>

// Drawing and dialog tests need a widget application; the offscreen platform gives them fonts and
// windows without a display.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
