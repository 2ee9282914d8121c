// The base of every device model: a table of registers, each with what a read
// and a write of it mean, on an optional register page, with every access
// recorded in a trace. A model is this table plus a few hooks, written from the
// board's register description.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "kernel/device.h"
#include "sim/kit/trace.h"

namespace vrx::sim {

class RegisterFile : public kernel::Device {
public:
    static constexpr int kAnyPage = -1;
    static constexpr uint8_t kFloatingBus = 0xFF;

    using ByteRead = std::function<uint8_t()>;
    using ByteWrite = std::function<void(uint8_t)>;
    using WordRead = std::function<uint16_t()>;
    using WordWrite = std::function<void(uint16_t)>;

    // One register. Without a read meaning it reads as the floating bus; a write
    // is always stored, then its write meaning (if any) runs.
    class Register {
    public:
        Register &reads(ByteRead meaning);
        Register &readsStored();           // reads back the stored byte
        Register &readsValue(uint8_t value);
        Register &writes(ByteWrite meaning);
        // A 16-bit register at this offset, read or written in one transfer.
        Register &readsWord(WordRead meaning);
        Register &writesWord(WordWrite meaning);
        const std::string &name() const { return name_; }

    private:
        friend class RegisterFile;
        std::string name_;
        uint8_t stored_ = 0;
        ByteRead read_;
        ByteWrite write_;
        WordRead readWord_;
        WordWrite writeWord_;
    };

    RegisterFile(std::string name, uint32_t span);
    ~RegisterFile() override;
    RegisterFile(const RegisterFile &) = delete;
    RegisterFile &operator=(const RegisterFile &) = delete;

    // Defines the register at an offset, on one page or on every page.
    Register &define(uint32_t offset, std::string name, int page = kAnyPage);
    // The page that paged registers are looked up on, usually decoded from a
    // stored page-select bit. Runs with the file's lock held.
    void selectPageWith(std::function<int()> selector);

    // Puts the device on the stand-in's bus at `base` (and takes it off when
    // the model goes).
    void plug(uint32_t base);
    void unplug();
    uint32_t base() const { return base_; }
    uint32_t span() const { return span_; }
    const std::string &name() const { return name_; }

    // The byte stored in a register: the last one written, or set by a test.
    uint8_t stored(uint32_t offset, int page = kAnyPage) const;
    void store(uint32_t offset, uint8_t value, int page = kAnyPage);

    AccessTrace &trace() { return trace_; }
    const AccessTrace &trace() const { return trace_; }
    // Held across each access and its meanings; a meaning may access the file
    // again. A model holds it too when a test or a pacer tick changes its state.
    std::recursive_mutex &mutex() const { return lock_; }

    uint8_t read(uint32_t offset) override;
    void write(uint32_t offset, uint8_t value) override;
    uint16_t readWord(uint32_t offset) override;
    void writeWord(uint32_t offset, uint16_t value) override;

private:
    using Key = std::pair<uint32_t, int>;
    Register *find(uint32_t offset, int page);
    const Register *find(uint32_t offset, int page) const;
    int currentPage() const;
    uint8_t readByteUntraced(uint32_t offset, int page);
    void writeByteUntraced(uint32_t offset, uint8_t value, int page);

    std::string name_;
    uint32_t span_;
    uint32_t base_ = 0;
    bool plugged_ = false;
    std::map<Key, Register> registers_;
    std::function<int()> pageSelector_;
    mutable std::recursive_mutex lock_;
    AccessTrace trace_;
};

}  // namespace vrx::sim
