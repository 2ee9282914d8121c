// A board's sample FIFO: a depth, a threshold flag (half full and the like) and
// a sticky overflow flag that only a reset clears. On some boards the caller
// sets the threshold through a register.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "sim/kit/register_file.h"

namespace vrx::sim {

class Fifo {
public:
    Fifo(size_t depth, size_t threshold) : depth_(depth), threshold_(threshold) {}

    // False when full: the sample is lost and the overflow flag set.
    bool push(uint16_t sample);
    // The oldest sample; reading an empty FIFO returns the last sample read
    // again (the output latch keeps it) and counts an underflow.
    uint16_t pop();
    void reset();

    size_t size() const { return samples_.size(); }
    size_t depth() const { return depth_; }
    bool empty() const { return samples_.empty(); }
    bool full() const { return samples_.size() >= depth_; }
    bool atThreshold() const { return samples_.size() >= threshold_; }
    bool overflowed() const { return overflowed_; }
    size_t underflows() const { return underflows_; }
    // The sample the output latch holds: the last one read.
    uint16_t lastRead() const { return latch_; }
    size_t threshold() const { return threshold_; }
    void setThreshold(size_t threshold) { threshold_ = threshold; }

private:
    size_t depth_;
    size_t threshold_;
    std::deque<uint16_t> samples_;
    bool overflowed_ = false;
    uint16_t latch_ = 0;
    size_t underflows_ = 0;
};

// A threshold register of 8 bits that holds half the caller's FIFO depth: the
// FIFO reaches its threshold once it holds twice the value written (0 stands
// for 256, so 512 samples). Threshold values above the FIFO's depth are never
// reached, and such a FIFO overflows before it asks to be read.
void defineHalfDepthThreshold(RegisterFile &regs, Fifo &fifo, uint32_t offset, int page = RegisterFile::kAnyPage);

}  // namespace vrx::sim
