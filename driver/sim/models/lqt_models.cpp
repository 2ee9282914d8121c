/*
 * Assembles a board from relay and opto-input helpers bound to one register file, which has to be
 * constructed before both of them.
 */
#include "sim/models/lqt_models.h"

namespace vrx::sim {

namespace {
// LQT
constexpr uint32_t kLqtRelaysAndOptos = 0;
constexpr uint32_t kLqtReadBack = 1;
constexpr uint32_t kLqtPolarity = 2;
constexpr uint8_t kLqtPolarityBit = 0;
}  // namespace

LqtModel::LqtModel(uint32_t base)
    : relays_(regs_, kLqtRelaysAndOptos, kLqtReadBack), optos_(regs_, kLqtRelaysAndOptos, kLqtPolarity, kLqtPolarityBit) {
    regs_.plug(base);
}

}  // namespace vrx::sim
