/*
 * Two boards are assembled from shared register helpers, the second adding banked registers and a
 * state byte. The top bits of its control register choose which bank answers at offsets 8 to 10.
 * Test-side accessors take the register file's mutex before touching banks or state.
 */
#include "sim/models/nrv_models.h"

#include <mutex>

namespace vrx::sim {

namespace {
// NRV8
constexpr uint32_t kPlacementIndex = 0;
constexpr uint32_t kPlacementData = 1;
constexpr uint32_t kDigitalConfig = 2;
constexpr uint32_t kDigitalPort = 3;
constexpr uint32_t kEepromControl = 4;
constexpr uint32_t kEepromData = 5;
constexpr uint32_t kFpgaRevision = 6;
constexpr uint64_t kEepromBusyMicroseconds = 500;
// NRVDIO
constexpr uint32_t kStateByte = 6;
constexpr uint32_t kControl = 7;
constexpr uint32_t kBanked = 8;
constexpr uint8_t kConfigBits = 0x3F;
constexpr int kBankShift = 6;
constexpr uint8_t kClearAll = 0xFF;
}  // namespace

Nrv8Model::Nrv8Model(uint32_t base, uint8_t fpgaRevision)
    : placement_(regs_, kPlacementIndex, kPlacementData),
      eeprom_(regs_, kEepromControl, kEepromData, kEepromBusyMicroseconds),
      port_(regs_, {kDigitalPort}, {kDigitalConfig}) {
    regs_.define(kFpgaRevision, "FPGA revision").readsValue(fpgaRevision);
    regs_.plug(base);
}

NrvdioModel::NrvdioModel(uint32_t base, uint8_t irq)
    : ports_(regs_, {0, 1, 2, 3, 4, 5}, {}), line_(irq) {
    regs_.define(kStateByte, "state").reads([this] { return state_; });
    regs_.define(kControl, "control").readsStored();
    for (int r = 0; r < kBankRegisters; ++r)
        for (int b = 1; b <= kBanks; ++b) {
            // The bank number serves as the page number, starting at 1, while storage starts at 0.
            // Page 0 gets no banked registers.
            auto &reg = regs_.define(kBanked + r, "banked register", b);
            reg.reads([this, b, r] { return banks_[b - 1][r]; });
            if (b == kBanks)
                reg.writes([this, r](uint8_t v) {
                    // Values other than 0xFF leave the latched flags unchanged.
                    if (v == kClearAll) banks_[kBanks - 1][r] = 0;
                });
            else
                reg.writes([this, b, r](uint8_t v) { banks_[b - 1][r] = v; });
        }
    regs_.selectPageWith([this] { return selectedBank(); });
    regs_.plug(base);
}

// A control value of 0x85 selects bank 2 and leaves 0x05 as the port configuration.
int NrvdioModel::selectedBank() const { return regs_.stored(kControl) >> kBankShift; }

uint8_t NrvdioModel::configuration() const { return regs_.stored(kControl) & kConfigBits; }

uint8_t NrvdioModel::bank(int b, int r) const {
    std::lock_guard lock(regs_.mutex());
    // A bank or register outside its range throws std::out_of_range.
    return banks_.at(b - 1).at(r);
}

void NrvdioModel::latchFlags(int r, uint8_t flags) {
    std::lock_guard lock(regs_.mutex());
    // Flags accumulate until cleared: 0x01 followed by 0x04 leaves 0x05.
    banks_[kBanks - 1].at(r) |= flags;
}

void NrvdioModel::setStateByte(uint8_t value) {
    std::lock_guard lock(regs_.mutex());
    state_ = value;
}

}  // namespace vrx::sim
