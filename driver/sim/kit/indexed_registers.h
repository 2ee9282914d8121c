// A bank of registers behind an index register and a data register at fixed
// ports: a write to the index register selects a register of the bank, a write
// to the data register sets it. Every (index, value) pair written is kept in
// order, so that a test sees a pair split by another writer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/kit/register_file.h"

namespace vrx::sim {

class IndexedRegisters {
public:
    struct Write {
        uint8_t index;
        uint8_t value;
        bool operator==(const Write &) const = default;
    };
    using WriteMeaning = std::function<void(uint8_t index, uint8_t value)>;

    IndexedRegisters(RegisterFile &regs, uint32_t index, uint32_t data);
    // The registers' meanings point at this object: it stays where it was made.
    IndexedRegisters(const IndexedRegisters &) = delete;
    IndexedRegisters &operator=(const IndexedRegisters &) = delete;

    // What a data write means beyond setting the register (runs with the file's lock held).
    void onWrite(WriteMeaning meaning) { meaning_ = std::move(meaning); }

    uint8_t value(uint8_t index) const;
    std::vector<Write> writes() const;

private:
    RegisterFile &regs_;
    uint8_t selected_ = 0;
    std::array<uint8_t, 256> values_{};
    std::vector<Write> writes_;
    WriteMeaning meaning_;
};

}  // namespace vrx::sim
