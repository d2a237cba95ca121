#pragma once

#include <cstring>

// Whether GoogleTest was asked only for the list of cases. CTest asks for it when a program is built
// (gtest_discover_tests), on a machine that may have no display, compositor or bus: the mains of the
// programs that need one answer it without.
inline bool onlyListsTests(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0)
            return true;
    }
    return false;
}
