/*
 * Computes tick counts and linear value mappings for scales.
 */
#include "scale.h"

#include <algorithm>
#include <cmath>

namespace zelm::controls {

TickPlan PlanTicks(int32_t major, int32_t minor) {
    TickPlan plan;
    // Widened before the addition, because INT32_MAX + 1 does not fit in 32 bits.
    plan.per_major = static_cast<int64_t>(minor) + 1;
    plan.intervals = (static_cast<int64_t>(major) - 1) * plan.per_major;
    // 257 majors with 3 minors make 256 * 4 = 1024 intervals, one over the limit, so the minors go
    // and 256 remain.
    if (plan.intervals > kMaxTickIntervals) {
        plan.minor_dropped = true;
        plan.per_major = 1;
        plan.intervals = std::min<int64_t>(static_cast<int64_t>(major) - 1, kMaxTickIntervals);
    }
    if (plan.intervals < 1 || plan.per_major < 1) plan.intervals = plan.per_major = 1;
    return plan;
}

double MapValue(double value, bool incoming, double input_min, double input_max, double output_min,
                double output_max) {
    const double in_span = input_max - input_min;
    const double out_span = output_max - output_min;
    if (incoming) return out_span * ((value - input_min) / in_span) + output_min;
    return in_span * ((value - output_min) / out_span) + input_min;
}

double ScaleFraction(double part, double span) {
    // A NaN span fails the comparison and gives 0, like an empty one.
    const double fraction = span > 0 ? part / span : 0;
    return std::isfinite(fraction) ? fraction : 0;
}

}  // namespace zelm::controls
