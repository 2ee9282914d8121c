// A write-only page register: the byte written selects the page on which the
// register file looks up its paged registers. A read of it is another
// register's business (or the floating bus).
#pragma once

#include <cstdint>

#include "register_file.h"

namespace vrx::sim {

class PageRegister {
public:
    PageRegister(RegisterFile &regs, uint32_t offset);

    // The register, for a board that gives its reads a meaning of their own.
    RegisterFile::Register &reg() { return reg_; }
    int page() const { return regs_.stored(offset_); }

private:
    RegisterFile &regs_;
    uint32_t offset_;
    RegisterFile::Register &reg_;
};

}  // namespace vrx::sim
