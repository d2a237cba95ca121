#pragma once

#include <chrono>

// A point in time as the archive stores it: seconds, with a fraction, since 2001-01-01 00:00:00 UTC.
// Kept as a double so that a time written and read back compares equal to the one written.
struct Timestamp {
    double secondsSinceReferenceDate = 0;

    // 2001-01-01 00:00:00 UTC in Unix seconds.
    static constexpr double referenceDateUnixSeconds = 978307200.0;

    static Timestamp now() {
        using namespace std::chrono;
        const double unix = duration<double>(system_clock::now().time_since_epoch()).count();
        return {unix - referenceDateUnixSeconds};
    }

    friend bool operator==(const Timestamp&, const Timestamp&) = default;
    friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};
