// The cost of the library's frame (export, dispatch, board lock) per call: the
// same TEST routines through the exports and through the module's dispatcher.
#include <benchmark/benchmark.h>

#include "boards/modules.h"
#include "core/blocks.h"
#include "kernel/stand_in.h"
#include "vrx.h"

namespace {

uint16_t openTestBoard() {
    vrx::kernel::StandIn::instance().reset();
    vrxInit(VRX_HEADER_VERSION);
    VRXBOARDCONFIG config{};
    config.irq = 5;
    uint16_t handle = 0;
    vrxInitBoard(VRX_TEST, &config, &handle);
    VRXADSETTINGS settings{8, 0, 1, 0, 0, 0, 0};
    vrxADSetSettings(handle, &settings);
    return handle;
}

void ADSampleThroughExport(benchmark::State &state) {
    const uint16_t h = openTestBoard();
    int16_t sample;
    for (auto _ : state) {
        vrxADSample(h, &sample);
        benchmark::DoNotOptimize(sample);
    }
    vrxFree();
}

void ADSampleDirect(benchmark::State &state) {
    const uint16_t h = openTestBoard();
    int16_t sample;
    for (auto _ : state) {
        // The operation of vrxADSample, handed straight to the module by its code, with the sample
        // pointer as the block. The gap between the two timings is the frame's share.
        TEST_Dispatch(h, VRX_OP_AD_SAMPLE, &sample);
        benchmark::DoNotOptimize(sample);
    }
    vrxFree();
}

void DIOInputByteThroughExport(benchmark::State &state) {
    const uint16_t h = openTestBoard();
    uint8_t value;
    for (auto _ : state) {
        vrxDIOInputByte(h, 1, &value);
        benchmark::DoNotOptimize(value);
    }
    vrxFree();
}

void DIOInputByteDirect(benchmark::State &state) {
    const uint16_t h = openTestBoard();
    for (auto _ : state) {
        // Built inside the loop, so the timing includes filling the block. The 1 matches the port
        // passed to vrxDIOInputByte.
        VRXPORTBLOCK block{1, 0, 0};
        TEST_Dispatch(h, VRX_OP_DIO_INPUT_BYTE, &block);
        benchmark::DoNotOptimize(block.value);
    }
    vrxFree();
}

BENCHMARK(ADSampleThroughExport);
BENCHMARK(ADSampleDirect);
BENCHMARK(DIOInputByteThroughExport);
BENCHMARK(DIOInputByteDirect);

}  // namespace

BENCHMARK_MAIN();
