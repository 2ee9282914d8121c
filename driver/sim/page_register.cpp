#include "page_register.h"

namespace vrx::sim {

PageRegister::PageRegister(RegisterFile &regs, uint32_t offset)
    : regs_(regs), offset_(offset), reg_(regs.define(offset, "page")) {
    // Runs with the file's lock held, so it reads the stored byte directly.
    regs.selectPageWith([this] { return static_cast<int>(regs_.stored(offset_)); });
}

}  // namespace vrx::sim
