// What a redraw of a slider's cached background costs: with its default
// ticks, and with the largest tick length and tick counts its Settings page
// accepts, whose ticks reach far beyond the control. Each iteration draws
// the slider of 240 x 50 as the panel shows it, after a property change.
#include <benchmark/benchmark.h>

#include "slider_ctrl.h"

namespace {

using zelm::controls::Canvas;
using zelm::controls::CZELMSliderCtrl;
using zelm::controls::Value;

void Set(CZELMSliderCtrl &slider, const char *name, int32_t value) {
    slider.SetProperty(*slider.DispIdOf(name), Value::Long(value));
}

void Redraw(benchmark::State &state, int32_t tick_length, int32_t major, int32_t minor) {
    CZELMSliderCtrl slider;
    Set(slider, "Orientation", static_cast<int32_t>(state.range(0)));
    Set(slider, "TickLength", tick_length);
    Set(slider, "NumMajorTicks", major);
    Set(slider, "NumMinorTicks", minor);
    Canvas target(240, 50);
    for (auto _ : state) {
        slider.SetModifiedFlag();
        slider.OnDraw(target, {0, 0, 240, 50});
    }
}

void DefaultTicks(benchmark::State &state) { Redraw(state, 20, 5, 3); }
void LargestTicksThePageAccepts(benchmark::State &state) { Redraw(state, 65535, 64, 15); }

// Horizontal (1) and vertical (3).
BENCHMARK(DefaultTicks)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(LargestTicksThePageAccepts)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
