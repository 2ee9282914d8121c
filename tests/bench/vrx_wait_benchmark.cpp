// What a bit-polling wait costs when the bit never comes: three seconds of test
// time, about three million reads of the simulated bus, per time-out.
#include <benchmark/benchmark.h>

#include "core/hardware.h"
#include "kernel/stand_in.h"
#include "sim/kit/register_file.h"
#include "sim/kit/status_bit.h"

namespace {

constexpr uint32_t kBase = 0x280;
constexpr uint8_t kStatusOffset = 2;
constexpr uint8_t kBusyBit = 7;

void WaitForStuckBitTimesOut(benchmark::State &state) {
    vrx::kernel::StandIn::instance().reset();
    vrx::kernel::StandIn::instance().clock().useTestTime();
    vrx::sim::TimedBit busy(false, 10);
    vrx::sim::RegisterFile board("busy board", 4);
    board.define(kStatusOffset, "status").reads([&] { return busy.at(kBusyBit); });
    board.plug(kBase);
    busy.stick(true);
    for (auto _ : state) benchmark::DoNotOptimize(vrxWaitForBit(kBase + kStatusOffset, kBusyBit, 0, kHardwareWaitMs));
    board.unplug();
}

}  // namespace

BENCHMARK(WaitForStuckBitTimesOut)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
