#include <QCoreApplication>

#include "../support/TestListing.h"

#include <gtest/gtest.h>

#include <cstdio>

// The portal tests talk to a portal of their own on a private session bus: CTest starts them under
// dbus-run-session with tests/support/portal-bus.conf. Without a bus they fail rather than skip;
// listing the cases needs none.
int main(int argc, char** argv) {
    if (onlyListsTests(argc, argv)) {
        ::testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr, "platform_portal_tests: no session bus; run it under dbus-run-session "
                             "--config-file=tests/support/portal-bus.conf\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
