/*
 * Keeps a bounded, ordered log of port accesses and answers questions about it. Recording fills
 * the log up to its capacity and after that only counts. The queries that return accesses hand out
 * copies made under the lock, so a caller can examine a result while other threads go on
 * recording. The filters by offset are built on since() and take no lock of their own.
 */
#include "sim/kit/trace.h"

#include <algorithm>
#include <iomanip>

namespace vrx::sim {

std::ostream &operator<<(std::ostream &out, const Access &access) {
    // Indexed by the numeric value of AccessKind, so the names must stay in the order of its
    // enumerators.
    static constexpr const char *kNames[] = {"read", "write", "read word", "write word"};
    out << kNames[static_cast<int>(access.kind)] << " +" << access.offset << " = 0x" << std::hex << access.value
        << std::dec;
    if (access.page >= 0) out << " (page " << access.page << ")";
    return out;
}

void AccessTrace::record(const Access &access) {
    std::lock_guard lock(lock_);
    if (accesses_.size() < capacity_)
        accesses_.push_back(access);
    else
        ++dropped_;
}

void AccessTrace::clear() {
    std::lock_guard lock(lock_);
    accesses_.clear();
    dropped_ = 0;
}

std::vector<Access> AccessTrace::all() const {
    std::lock_guard lock(lock_);
    return accesses_;
}

size_t AccessTrace::mark() const {
    std::lock_guard lock(lock_);
    return accesses_.size();
}

std::vector<Access> AccessTrace::since(size_t mark) const {
    std::lock_guard lock(lock_);
    // A mark at the end yields nothing, and so does one left from before a clear() that now lies
    // past the end; without this check the iterator range would be invalid.
    if (mark >= accesses_.size()) return {};
    return {accesses_.begin() + static_cast<std::ptrdiff_t>(mark), accesses_.end()};
}

std::vector<uint16_t> AccessTrace::writesTo(uint32_t offset, size_t from) const {
    std::vector<uint16_t> values;
    for (const Access &a : since(from))
        if (a.isWrite() && a.offset == offset) values.push_back(a.value);
    return values;
}

size_t AccessTrace::readsOf(uint32_t offset, size_t from) const {
    const auto accesses = since(from);
    return static_cast<size_t>(
        std::ranges::count_if(accesses, [&](const Access &a) { return a.isRead() && a.offset == offset; }));
}

size_t AccessTrace::dropped() const {
    std::lock_guard lock(lock_);
    return dropped_;
}

size_t AccessTrace::total() const {
    // One lock covers both terms, so a concurrent clear() cannot fall between them.
    std::lock_guard lock(lock_);
    return accesses_.size() + dropped_;
}

std::vector<Access> writesOf(const std::vector<Access> &accesses) {
    std::vector<Access> writes;
    std::ranges::copy_if(accesses, std::back_inserter(writes), [](const Access &a) { return a.isWrite(); });
    return writes;
}

}  // namespace vrx::sim
