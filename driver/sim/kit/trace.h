// The access trace of a device model: every port access the library made, in
// order, with gmock matchers to check it against a register description.
#pragma once

#include <gmock/gmock.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <vector>

namespace vrx::sim {

enum class AccessKind : uint8_t { ReadByte, WriteByte, ReadWord, WriteWord };

struct Access {
    AccessKind kind;
    uint32_t offset;  // from the device's base
    uint16_t value;   // read or written
    int page;         // register page selected at the time, or -1 for a device without pages

    bool isRead() const { return kind == AccessKind::ReadByte || kind == AccessKind::ReadWord; }
    bool isWrite() const { return !isRead(); }
    bool operator==(const Access &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Access &access);

// Thread-safe: the library's threads record while a test reads. It keeps the
// first `capacity` accesses and counts the rest, so a polling loop of millions
// of reads costs no memory.
class AccessTrace {
public:
    static constexpr size_t kDefaultCapacity = 1 << 16;

    explicit AccessTrace(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

    void record(const Access &access);
    void clear();

    std::vector<Access> all() const;
    // A position to look from later: since(mark()) is what happened after it.
    size_t mark() const;
    std::vector<Access> since(size_t mark) const;
    // Values written to one offset (byte and word writes), in order.
    std::vector<uint16_t> writesTo(uint32_t offset, size_t from = 0) const;
    size_t readsOf(uint32_t offset, size_t from = 0) const;
    // Accesses beyond the capacity, not kept.
    size_t dropped() const;
    size_t total() const;

private:
    mutable std::mutex lock_;
    size_t capacity_;
    std::vector<Access> accesses_;
    size_t dropped_ = 0;
};

// Matchers for single accesses, for use with ElementsAre, Contains and the like.
MATCHER_P(IsRead, offset, "a byte read of offset " + ::testing::PrintToString(offset)) {
    return arg.kind == AccessKind::ReadByte && arg.offset == static_cast<uint32_t>(offset);
}
MATCHER_P(IsWordRead, offset, "a word read of offset " + ::testing::PrintToString(offset)) {
    return arg.kind == AccessKind::ReadWord && arg.offset == static_cast<uint32_t>(offset);
}
MATCHER_P2(IsWrite, offset, value,
           "a byte write of " + ::testing::PrintToString(value) + " to offset " + ::testing::PrintToString(offset)) {
    return arg.kind == AccessKind::WriteByte && arg.offset == static_cast<uint32_t>(offset) &&
           arg.value == static_cast<uint16_t>(value);
}
MATCHER_P2(IsWordWrite, offset, value,
           "a word write of " + ::testing::PrintToString(value) + " to offset " + ::testing::PrintToString(offset)) {
    return arg.kind == AccessKind::WriteWord && arg.offset == static_cast<uint32_t>(offset) &&
           arg.value == static_cast<uint16_t>(value);
}
MATCHER_P(IsWriteTo, offset, "any write to offset " + ::testing::PrintToString(offset)) {
    return arg.isWrite() && arg.offset == static_cast<uint32_t>(offset);
}
MATCHER_P(OnPage, page, "on page " + ::testing::PrintToString(page)) { return arg.page == page; }

// The writes of a trace only (the library's reads of status registers vary with
// timing; its writes are what a register description fixes).
std::vector<Access> writesOf(const std::vector<Access> &accesses);

}  // namespace vrx::sim
