#include <QGuiApplication>

#include <gtest/gtest.h>

// Drawing tests render into images only: the offscreen platform gives them fonts without a display.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
