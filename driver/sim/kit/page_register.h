// A page register: the bits of `pageMask` in the last byte written to it
// select the page on which a board's paged registers are looked up. The rest
// of a write is the board's (a command bit, say), and so are its reads (often
// a status byte): the model gives both meanings to the register that
// `reg()` returns.
#pragma once

#include <cstdint>
#include <string>

#include "sim/kit/register_file.h"

namespace vrx::sim {

class PageRegister {
public:
    // Installs itself as the file's page selector: the file has one.
    PageRegister(RegisterFile &regs, uint32_t offset, uint8_t pageMask, std::string name = "page register");
    PageRegister(const PageRegister &) = delete;
    PageRegister &operator=(const PageRegister &) = delete;

    // The page selected now (0 before any write).
    int page() const;
    RegisterFile::Register &reg() { return reg_; }
    uint32_t offset() const { return offset_; }

private:
    RegisterFile &regs_;
    uint32_t offset_;
    uint8_t mask_;
    RegisterFile::Register &reg_;
};

}  // namespace vrx::sim
