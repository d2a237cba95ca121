#include <QCoreApplication>
#include <QLocale>

#include <gtest/gtest.h>

// Logic tests run headless: a core application gives them an event loop and Qt's services, and a
// fixed locale keeps case folding the same on every machine.
int main(int argc, char** argv) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
