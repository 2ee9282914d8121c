// A small synthetic interrupt board for the interrupt layer's tests: a device
// model made with the kit and a module that uses the shared handlers, installed
// for a board type code through the test hook of vrx_static. No real model is
// needed, and the test board's registers are its own, not any model's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sim/kit/fifo.h"
#include "sim/kit/interrupt_line.h"
#include "sim/testing/library_fixture.h"
#include "sim/kit/register_file.h"
#include "vrx.h"

struct VRXBOARD;

namespace vrx::testing {

// Registers (offsets from the base).
inline constexpr uint32_t kSynData = 0;     // R word: next A/D sample from the FIFO; W word: a D/A code
inline constexpr uint32_t kSynDio = 3;      // W: digital output
inline constexpr uint32_t kSynStatus = 8;   // R: interrupt requests; W: any byte clears them (the acknowledge)
inline constexpr uint32_t kSynControl = 9;  // R/W: interrupt enables
inline constexpr uint32_t kSynFifo = 10;    // R: bit 2 FIFO overflow; W: bit 7 resets the FIFO
inline constexpr uint8_t kSynADRequest = 0x10;
inline constexpr uint8_t kSynDARequest = 0x40;
inline constexpr uint8_t kSynADEnable = 0x80;
inline constexpr uint8_t kSynDAEnable = 0x08;
inline constexpr uint8_t kSynFifoOverflow = 0x04;
inline constexpr uint8_t kSynFifoReset = 0x80;
inline constexpr uint32_t kSynSpan = 16;
inline constexpr size_t kSynFifoDepth = 8;
inline constexpr uint16_t kSynFirstSample = 1000;

// The board: each pacer tick with an interrupt enabled converts (A/D: pushes
// `samplesPerTick` samples into the FIFO) and raises the line.
class SyntheticDevice {
public:
    SyntheticDevice(uint32_t base, uint8_t irq);

    sim::RegisterFile regs{"synthetic", kSynSpan};
    sim::InterruptLine line;
    sim::AccessTrace &trace() { return regs.trace(); }

    void setSamplesPerTick(unsigned n);
    std::vector<uint16_t> daCodes() const;
    size_t acknowledges() const { return regs.trace().writesTo(kSynStatus).size(); }

private:
    sim::Fifo fifo_{kSynFifoDepth, kSynFifoDepth / 2};
    uint16_t nextSample_ = kSynFirstSample;
    unsigned samplesPerTick_ = 1;
    std::vector<uint16_t> daCodes_;
};

// What the module's routines did, and hooks a test can set before a start.
struct SyntheticModule {
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::function<void()> onStop;  // runs inside the stop routine
};
SyntheticModule &syntheticModule();

// Option bytes of the configuration block read by the module.
inline constexpr size_t kSynOptionNoStatusRegister = 1;  // non-zero: pause and resume not offered

uint8_t SYN_Dispatch(uint16_t handle, uint16_t op, void *block);

// VRXOPSTATUS unpacked: gtest binds references to what it compares, and a
// packed field cannot be bound.
struct OpStatus {
    uint8_t in_progress;
    uint32_t transfers;
    uint32_t total;
    uint32_t overflows;
    uint8_t paused;
    uint16_t status_word;
};
OpStatus unpacked(const VRXOPSTATUS &s);

// A library on a fresh stand-in with test time, the synthetic module installed
// for kType and its device at kBase and kIrq.
class InterruptBoardFixture : public LibraryFixture {
protected:
    static constexpr uint8_t kType = VRX_KTB16AT;  // an interrupt model without a module yet
    static constexpr uint32_t kBase = 0x300;
    static constexpr uint8_t kIrq = 5;

    void SetUp() override;
    void TearDown() override;

    uint16_t openBoard(uint8_t type = kType, uint32_t base = kBase, uint8_t irq = kIrq, bool statusRegister = true);
    static VRXBOARD *record(uint16_t handle);

    VRXINTOPPARAMS operation(uint32_t conversions, bool cycle, std::vector<uint16_t> &buffer, uint8_t low = 0,
                             uint8_t high = 0);
    uint8_t startAD(uint16_t h, uint32_t conversions, bool cycle, uint8_t low = 0, uint8_t high = 0);
    uint8_t startDA(uint16_t h, uint32_t conversions, bool cycle, uint8_t low = 0, uint8_t high = 0);
    OpStatus status(uint16_t h, uint8_t expected);

    // The library's interrupt threads alive now, by their name in /proc/self/task.
    static size_t interruptThreads();
    // Whether that count drops to n within a bound: a joined thread's task
    // entry can outlive the join by a moment.
    static bool interruptThreadsSettleAt(size_t n);
    // Whether `condition` holds within five seconds; for states that announce
    // themselves with no event a test could wait on.
    static bool settles(const std::function<bool()> &condition);

    std::unique_ptr<SyntheticDevice> device;
    std::vector<uint16_t> buffer;
};

}  // namespace vrx::testing
