#pragma once

#include "base/clock.h"

namespace rerovo_vuz::test {

/// Takes the place of the library's steady clock during its life. One at a time.
class TestClock {
public:
    enum Mode {
        /// Time moves only through advance().
        Frozen,
        /// Time also passes by itself.
        Running,
    };

    explicit TestClock(Mode mode);
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;
    ~TestClock();

    void advance(Clock::Duration duration);
};

} // namespace rerovo_vuz::test
