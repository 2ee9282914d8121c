/*
 * Routes each data register access to the bank register selected last. The values and the write
 * record are guarded by the register file's lock, so value() and writes() take it and return
 * copies.
 */
#include "sim/kit/indexed_registers.h"

#include <mutex>

namespace vrx::sim {

IndexedRegisters::IndexedRegisters(RegisterFile &regs, uint32_t index, uint32_t data) : regs_(regs) {
    regs_.define(index, "bank index").writes([this](uint8_t v) { selected_ = v; });
    regs_.define(data, "bank data").reads([this] { return values_[selected_]; }).writes([this](uint8_t v) {
        values_[selected_] = v;
        // The index stays selected afterwards, so further data writes hit the same register.
        writes_.push_back({selected_, v});
        if (meaning_) meaning_(selected_, v);
    });
}

uint8_t IndexedRegisters::value(uint8_t index) const {
    std::lock_guard lock(regs_.mutex());
    return values_[index];
}

std::vector<IndexedRegisters::Write> IndexedRegisters::writes() const {
    std::lock_guard lock(regs_.mutex());
    return writes_;
}

}  // namespace vrx::sim
