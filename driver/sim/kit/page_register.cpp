#include "sim/kit/page_register.h"

#include <bit>

namespace vrx::sim {

PageRegister::PageRegister(RegisterFile &regs, uint32_t offset, uint8_t pageMask, std::string name)
    : regs_(regs), offset_(offset), mask_(pageMask), reg_(regs.define(offset, std::move(name))) {
    regs_.selectPageWith([this] { return page(); });
}

int PageRegister::page() const {
    // The page field may sit above bit 0: it is read as a number.
    return (regs_.stored(offset_) & mask_) >> std::countr_zero(mask_);
}

}  // namespace vrx::sim
