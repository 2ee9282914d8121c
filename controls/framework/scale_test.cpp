/*
 * Pins the tick plan and the scale fraction at ordinary inputs and at their limits.
 */
#include "scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace zelm::controls;

TEST(PlanTicks, CountsInSixtyFourBitsAndKeepsTheEndTicksAtLeast) {
    // 5 majors with 3 minors give 4 * 4 = 16 intervals, a major every 4 steps. 1024 majors without
    // minors reach the limit of 1023 exactly, so nothing is dropped. INT32_MIN with -3 multiplies
    // to a large positive count, which trips the limit and sets the flag before the plan falls
    // back to one interval.
    struct Case {
        int32_t major, minor;
        int64_t intervals, per_major;
        bool dropped;
    } cases[] = {
        {5, 3, 16, 4, false},
        {2, 0, 1, 1, false},
        {1, 3, 1, 1, false},          // no interval: the two end ticks
        {0, 3, 1, 1, false},
        {-5, 3, 1, 1, false},
        {5, -1, 1, 1, false},         // no minor ticks per major: end ticks
        {5, -3, 1, 1, false},
        {1024, 0, 1023, 1, false},
        {257, 3, 256, 1, true},       // 1024 intervals: the minor ticks go
        {99999, 99999, 1023, 1, true},
        {INT32_MAX, INT32_MAX, 1023, 1, true},
        {INT32_MIN, -3, 1, 1, true},  // a positive product of two negatives
    };
    for (const Case &c : cases) {
        const TickPlan plan = PlanTicks(c.major, c.minor);
        EXPECT_EQ(plan.intervals, c.intervals) << c.major << " x " << c.minor;
        EXPECT_EQ(plan.per_major, c.per_major) << c.major << " x " << c.minor;
        EXPECT_EQ(plan.minor_dropped, c.dropped) << c.major << " x " << c.minor;
    }
}

TEST(ScaleFraction, AnEmptyOrReversedSpanGivesZero) {
    EXPECT_DOUBLE_EQ(ScaleFraction(5, 20), 0.25);
    EXPECT_EQ(ScaleFraction(5, 0), 0);
    EXPECT_EQ(ScaleFraction(5, -20), 0);
    EXPECT_EQ(ScaleFraction(5, std::numeric_limits<double>::quiet_NaN()), 0);
    const double infinity = std::numeric_limits<double>::infinity();
    // An infinite span passes the check for a positive span; the quotient is NaN and is caught by
    // the finite test.
    EXPECT_EQ(ScaleFraction(infinity, infinity), 0);
}

}  // namespace
