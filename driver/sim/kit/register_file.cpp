/*
 * Dispatches bus accesses to registers found by offset and page. Each bus entry point takes the
 * lock, asks the selector for the page once, runs the register's meaning and records one trace
 * entry. Byte meanings also serve word transfers when a register has no word meaning. stored() and
 * store() reach the same bytes without running meanings or leaving a trace.
 */
#include "sim/kit/register_file.h"

#include "kernel/stand_in.h"

namespace vrx::sim {

RegisterFile::Register &RegisterFile::Register::reads(ByteRead meaning) {
    read_ = std::move(meaning);
    return *this;
}

RegisterFile::Register &RegisterFile::Register::readsStored() {
    // The lambda holds this register's address, so the register must stay where it is; entries of
    // a std::map do not move when others are added.
    read_ = [this] { return stored_; };
    return *this;
}

RegisterFile::Register &RegisterFile::Register::readsValue(uint8_t value) {
    read_ = [value] { return value; };
    return *this;
}

RegisterFile::Register &RegisterFile::Register::writes(ByteWrite meaning) {
    write_ = std::move(meaning);
    return *this;
}

RegisterFile::Register &RegisterFile::Register::readsWord(WordRead meaning) {
    readWord_ = std::move(meaning);
    return *this;
}

RegisterFile::Register &RegisterFile::Register::writesWord(WordWrite meaning) {
    writeWord_ = std::move(meaning);
    return *this;
}

RegisterFile::RegisterFile(std::string name, uint32_t span) : name_(std::move(name)), span_(span) {}

RegisterFile::~RegisterFile() { unplug(); }

RegisterFile::Register &RegisterFile::define(uint32_t offset, std::string name, int page) {
    std::lock_guard lock(lock_);
    // Defining the same offset and page again returns the existing register: its name changes,
    // while its stored byte and meanings stay. The reference remains valid as more registers are
    // defined.
    Register &reg = registers_[{offset, page}];
    reg.name_ = std::move(name);
    return reg;
}

void RegisterFile::selectPageWith(std::function<int()> selector) {
    std::lock_guard lock(lock_);
    pageSelector_ = std::move(selector);
}

void RegisterFile::plug(uint32_t base) {
    // Plugging again moves the device: the old attachment goes before the new base is set.
    unplug();
    base_ = base;
    plugged_ = true;
    kernel::StandIn::instance().attach(*this, base, span_);
}

void RegisterFile::unplug() {
    // Lets the destructor run after an explicit unplug() without detaching twice.
    if (!plugged_) return;
    kernel::StandIn::instance().detach(*this);
    plugged_ = false;
}

RegisterFile::Register *RegisterFile::find(uint32_t offset, int page) {
    // A register defined on the selected page wins over one defined for every page at the same
    // offset; the latter is the fallback.
    if (page != kAnyPage) {
        auto paged = registers_.find({offset, page});
        if (paged != registers_.end()) return &paged->second;
    }
    auto any = registers_.find({offset, kAnyPage});
    return any == registers_.end() ? nullptr : &any->second;
}

const RegisterFile::Register *RegisterFile::find(uint32_t offset, int page) const {
    return const_cast<RegisterFile *>(this)->find(offset, page);
}

// Runs under the lock, and a selector that calls stored() takes it again, which is why the mutex
// is recursive.
int RegisterFile::currentPage() const { return pageSelector_ ? pageSelector_() : kAnyPage; }

uint8_t RegisterFile::stored(uint32_t offset, int page) const {
    std::lock_guard lock(lock_);
    const Register *reg = find(offset, page);
    return reg ? reg->stored_ : 0;
}

void RegisterFile::store(uint32_t offset, uint8_t value, int page) {
    std::lock_guard lock(lock_);
    Register *reg = find(offset, page);
    // A byte can be set before its register is defined; a later define() of the same offset and
    // page keeps it.
    if (!reg) reg = &registers_[{offset, page}];
    reg->stored_ = value;
}

// The caller holds the lock and has already resolved the page.
uint8_t RegisterFile::readByteUntraced(uint32_t offset, int page) {
    Register *reg = find(offset, page);
    return reg && reg->read_ ? reg->read_() : kFloatingBus;
}

void RegisterFile::writeByteUntraced(uint32_t offset, uint8_t value, int page) {
    Register *reg = find(offset, page);
    if (!reg) return;
    // Stored before the meaning runs, so a meaning that calls stored() sees the new byte.
    reg->stored_ = value;
    if (reg->write_) reg->write_(value);
}

uint8_t RegisterFile::read(uint32_t offset) {
    std::lock_guard lock(lock_);
    const int page = currentPage();
    const uint8_t value = readByteUntraced(offset, page);
    trace_.record({AccessKind::ReadByte, offset, value, page});
    return value;
}

void RegisterFile::write(uint32_t offset, uint8_t value) {
    std::lock_guard lock(lock_);
    // Taken before the byte is stored, so a write that changes the page is itself looked up and
    // traced on the old one.
    const int page = currentPage();
    // Recorded before the meaning runs, so accesses the meaning makes through read() or write()
    // follow it in the trace. Reads are recorded after theirs, once the value is known.
    trace_.record({AccessKind::WriteByte, offset, value, page});
    writeByteUntraced(offset, value, page);
}

// A register without a word meaning answers a 16-bit transfer as the bus does:
// the low byte from the offset, the high byte from the next.
uint16_t RegisterFile::readWord(uint32_t offset) {
    std::lock_guard lock(lock_);
    const int page = currentPage();
    Register *reg = find(offset, page);
    uint16_t value = 0;
    if (reg && reg->readWord_)
        value = reg->readWord_();
    else
        value = static_cast<uint16_t>(readByteUntraced(offset, page) | readByteUntraced(offset + 1, page) << 8);
    trace_.record({AccessKind::ReadWord, offset, value, page});
    return value;
}

void RegisterFile::writeWord(uint32_t offset, uint16_t value) {
    std::lock_guard lock(lock_);
    const int page = currentPage();
    trace_.record({AccessKind::WriteWord, offset, value, page});
    Register *reg = find(offset, page);
    if (reg && reg->writeWord_) {
        // Only the low byte is kept: after 0x0ABC, stored() returns 0xBC. The meaning gets the
        // whole word.
        reg->stored_ = static_cast<uint8_t>(value);
        reg->writeWord_(value);
        return;
    }
    // Both halves use the page found above, even if storing the low byte selects another page.
    writeByteUntraced(offset, static_cast<uint8_t>(value), page);
    writeByteUntraced(offset + 1, static_cast<uint8_t>(value >> 8), page);
}

}  // namespace vrx::sim
