/*
 * Connects three analog-output boards to a simulated register file. Each constructor first gives
 * its D/A layout to a shared helper, then attaches the reads that update outputs, and calls plug()
 * last, once its registers are defined. Those reads act through their side effect on da_ and
 * return the floating-bus value.
 */
#include "sim/models/gdl_models.h"

namespace vrx::sim {

namespace {
constexpr uint32_t kSpan = 16;
constexpr uint32_t kPortsPerBoard = 3;
// GDL
constexpr size_t kGdlChannels = 8;
constexpr uint32_t kGdlLowByte = 8;
constexpr uint32_t kGdlUpdateLow = 9;   // R: channels 0-3; W: interrupt acknowledge
constexpr uint32_t kGdlUpdateHigh = 10;  // R: channels 4-7; W: interrupt control
constexpr size_t kGdlHalf = 4;
constexpr uint32_t kGdlFirstPort = 12;
// GDLR
constexpr size_t kGdlrChannels = 16;
constexpr uint32_t kGdlrLowByte = 0;
constexpr uint32_t kGdlrHighPart = 1;
constexpr uint32_t kGdlrChannel = 2;
constexpr uint32_t kGdlrOption = 3;
constexpr uint32_t kGdlrFirstPort = 4;
// GDLQ
constexpr size_t kGdlqChannels = 4;
constexpr uint32_t kGdlqUpdate = 0;
constexpr uint32_t kGdlqOption = 9;
constexpr uint32_t kGdlqFirstPort = 12;
}  // namespace

// The three ports sit at consecutive offsets with their configuration right after: firstPort 12
// gives 12, 13, 14 and 15. The derived constructors plug the file in, not this one.
GdlFamilyModel::GdlFamilyModel(const char *name, uint32_t span, size_t channels, uint32_t firstPort)
    : regs_(name, span), da_(channels),
      ports_(regs_, {firstPort, firstPort + 1, firstPort + 2}, {firstPort + kPortsPerBoard}) {}

GdlModel::GdlModel(uint32_t base, uint8_t irq) : GdlFamilyModel("GDL", kSpan, kGdlChannels, kGdlFirstPort), line_(irq) {
    defineSharedLowByteDa(regs_, da_, kGdlLowByte, 0);
    regs_.define(kGdlLowByte, "D/A low byte / update all").reads([this] {
        da_.updateAll();
        return RegisterFile::kFloatingBus;
    });
    regs_.define(kGdlUpdateLow, "update 0-3 / interrupt acknowledge").reads([this] {
        da_.update(0, kGdlHalf);
        return RegisterFile::kFloatingBus;
    });
    regs_.define(kGdlUpdateHigh, "update 4-7 / interrupt control").reads([this] {
        // The arguments are a first channel and a count, so (4, 4) covers channels 4 to 7.
        da_.update(kGdlHalf, kGdlHalf);
        return RegisterFile::kFloatingBus;
    });
    regs_.plug(base);
}

// Uses the stored byte because a register read of this offset would update outputs.
uint8_t GdlModel::interruptControl() const { return regs_.stored(kGdlUpdateHigh); }

// Half the span is enough: the last offset used is 4 + 3 = 7.
GdlrModel::GdlrModel(uint32_t base) : GdlFamilyModel("GDLR", kSpan / 2, kGdlrChannels, kGdlrFirstPort) {
    defineAddressRegisterDa(regs_, da_, kGdlrLowByte, kGdlrHighPart, kGdlrChannel);
    regs_.define(kGdlrLowByte, "D/A low byte / update").reads([this] {
        da_.updateAll();
        return RegisterFile::kFloatingBus;
    });
    regs_.define(kGdlrOption, "option");
    regs_.plug(base);
}

GdlqModel::GdlqModel(uint32_t base) : GdlFamilyModel("GDLQ", kSpan, kGdlqChannels, kGdlqFirstPort) {
    defineWordDa(regs_, da_, 0);
    regs_.define(kGdlqUpdate, "D/A word 0 / update").reads([this] {
        da_.updateAll();
        return RegisterFile::kFloatingBus;
    });
    // No handler is attached, so writing the option leaves the D/A channels alone.
    regs_.define(kGdlqOption, "option");
    regs_.plug(base);
}

}  // namespace vrx::sim
