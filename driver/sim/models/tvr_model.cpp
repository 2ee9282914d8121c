/*
 * Wires two Am9513 chip models and a few board flags to a register file, so that bus reads and
 * writes end in handlers that act on the chips. The chips count by the library's clock, and
 * catchUp() brings both to the present reading before a port access or a new input frequency
 * touches them. The chips' data pointers also decide whether the digital port and the interrupt
 * enable respond. Calls from a test share this state with the handlers under the register file's
 * mutex.
 */
#include "sim/models/tvr_model.h"

#include <mutex>

#include "kernel/stand_in.h"

namespace vrx::sim {

namespace {

constexpr uint32_t kChip1Data = 0;
constexpr uint32_t kChip1Command = 1;
constexpr uint32_t kDigitalPort = 3;
constexpr uint32_t kChip2Data = 4;
constexpr uint32_t kChip2Command = 5;
constexpr uint32_t kInterruptEnable = 6;
constexpr uint32_t kInterruptClear = 7;

constexpr uint8_t kStatusPointer = 0x1F;  // data pointer on the Status register
constexpr uint8_t kEnableOn = 1;
constexpr uint8_t kEnableOff = 0;
constexpr int kGateCounter = 5;
constexpr int kGateDriver = 4;

uint64_t now() { return kernel::StandIn::instance().clock().nowMicroseconds(); }

}  // namespace

TvrModel::TvrModel(uint32_t base, uint8_t irq) : regs_("TVR", 8), line_(irq) {
    chip1_.wireGate(kGateCounter, kGateDriver);
    // The handlers outlive this lambda but hold a reference to the member chip, not to the
    // parameter, so they stay valid as long as the model stays in place.
    const auto chipPorts = [this](uint32_t data, uint32_t command, Am9513 &chip) {
        regs_.define(data, "data port")
            .reads([this, &chip] {
                catchUp();
                return chip.readData();
            })
            .writes([this, &chip](uint8_t v) {
                // Time already passed has to be counted under the old settings before the write
                // can change them.
                catchUp();
                chip.writeData(v);
            });
        regs_.define(command, "command port / status")
            .reads([this, &chip] {
                catchUp();
                return chip.readStatus();
            })
            .writes([this, &chip](uint8_t v) {
                catchUp();
                chip.writeCommand(v);
            });
    };
    chipPorts(kChip1Data, kChip1Command, chip1_);
    chipPorts(kChip2Data, kChip2Command, chip2_);
    regs_.define(kDigitalPort, "digital port")
        .reads([this] { return chip1_.dataPointer() == kStatusPointer ? digitalInput_ : RegisterFile::kFloatingBus; })
        .writes([this](uint8_t v) {
            if (chip1_.dataPointer() == kStatusPointer) digitalOutputs_.push_back(v);
        });
    regs_.define(kInterruptEnable, "interrupt enable").writes([this](uint8_t v) {
        if (chip2_.dataPointer() != kStatusPointer) return;
        // Values other than 0 and 1 leave the enable as it was.
        if (v == kEnableOn) enabled_ = true;
        if (v == kEnableOff) enabled_ = false;
    });
    regs_.define(kInterruptClear, "interrupt clear");  // the read alone clears the request
    regs_.plug(base);
    line_.onTick([this] {
        std::lock_guard lock(regs_.mutex());
        return enabled_;
    });
}

void TvrModel::catchUp() {
    const uint64_t t = now();
    chip1_.advanceTo(t);
    chip2_.advanceTo(t);
}

void TvrModel::setInputHz(int pin, double hz) {
    std::lock_guard lock(regs_.mutex());
    // Without this, time before the call would be counted at the new frequency.
    catchUp();
    chip1_.setSourceHz(pin, hz);
}

void TvrModel::setDigitalInput(uint8_t value) {
    std::lock_guard lock(regs_.mutex());
    digitalInput_ = value;
}

std::vector<uint8_t> TvrModel::digitalOutputs() const {
    std::lock_guard lock(regs_.mutex());
    return digitalOutputs_;
}

bool TvrModel::interruptEnabled() const {
    std::lock_guard lock(regs_.mutex());
    return enabled_;
}

void TvrModel::runFor(uint64_t microseconds) {
    std::lock_guard lock(regs_.mutex());
    // Settles the time up to now, so that the second catchUp() covers just the interval added in
    // between.
    catchUp();
    kernel::StandIn::instance().clock().advanceMicroseconds(microseconds);
    catchUp();
}

double TvrModel::outputHz(int counter, uint64_t microseconds) {
    // runFor() takes the mutex itself, so the lock below comes after it. With 500 new edges in
    // 250000 microseconds the result is 500 * 1e6 / 250000 = 2000 Hz; the interval must not be 0.
    const uint64_t before = chipOf(counter).risingEdges(element(counter));
    runFor(microseconds);
    std::lock_guard lock(regs_.mutex());
    return static_cast<double>(chipOf(counter).risingEdges(element(counter)) - before) * 1e6 /
           static_cast<double>(microseconds);
}

double TvrModel::highFraction(int counter, uint64_t microseconds) {
    const double before = chipOf(counter).highMicroseconds(element(counter));
    runFor(microseconds);
    std::lock_guard lock(regs_.mutex());
    return (chipOf(counter).highMicroseconds(element(counter)) - before) / static_cast<double>(microseconds);
}

}  // namespace vrx::sim
