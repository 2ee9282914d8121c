#pragma once

#include <cstdint>

// Tick and value arithmetic of the controls' scales (slider, bar graph,
// gauge), computed in 64 bits and in doubles, so that no property set, stored
// or typed, divides by zero, overflows or draws without end.
namespace zelm::controls {

// No scale draws more tick intervals than this.
constexpr int64_t kMaxTickIntervals = 1023;

// The ticks of a scale: `intervals` equal steps from one end to the other
// (intervals + 1 ticks), a major tick every `per_major` steps.
struct TickPlan {
    int64_t intervals = 1;
    int64_t per_major = 1;
    bool minor_dropped = false;  // there were more intervals than a scale draws
};

// The plan of `major` major ticks (both ends included) with `minor` minor
// ticks between two majors: (major - 1) x (minor + 1) intervals. Fewer than
// one interval, or a negative count of minor ticks, leaves the two end ticks;
// more than kMaxTickIntervals drops the minor ticks and keeps at most that
// many major intervals.
TickPlan PlanTicks(int32_t major, int32_t minor);

// part / span, or 0 when the span is empty, reversed or not a number, or the
// quotient is no finite number (infinite ends of a scale): an equal
// minimum and maximum must not turn into a NaN that reaches an integer
// conversion.
double ScaleFraction(double part, double span);

// The controls' linear value mapping: `value` taken from the input range to
// the output range when `incoming` (a value from the server), else back.
// Bounds kept as 32-bit longs are passed as doubles, whose differences then
// need no more than 33 bits.
double MapValue(double value, bool incoming, double input_min, double input_max, double output_min,
                double output_max);

}  // namespace zelm::controls
