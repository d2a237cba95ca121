#include <QCoreApplication>

#include "../support/TestListing.h"

#include <gtest/gtest.h>

#include <cstdio>

// The Wayland tests need a real compositor: CTest starts them under scripts/with-wayland-session.
// Without one they fail rather than skip, so a run that was meant to test Wayland cannot pass without
// doing so. Listing the cases needs none (scripts/with-wayland-session starts no compositor for it).
int main(int argc, char** argv) {
    if (onlyListsTests(argc, argv)) {
        ::testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(
            stderr,
            "platform_wayland_tests: no WAYLAND_DISPLAY; run it under scripts/with-wayland-session\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
