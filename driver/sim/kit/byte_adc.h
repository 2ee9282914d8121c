// An 8-bit A/D converter of a board model: each input shows the raw byte a test
// sets, and every conversion is logged with the input it read, so that a test
// sees the order in which a scan visited the channels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vrx::sim {

class ByteAdc {
public:
    explicit ByteAdc(size_t inputs) : codes_(inputs, 0) {}

    void setCode(size_t input, uint8_t code) { codes_.at(input) = code; }
    // Converts `input`: its byte becomes the result.
    uint8_t convert(size_t input);
    uint8_t result() const { return result_; }
    // The inputs converted, in order, since the model was made.
    const std::vector<size_t> &converted() const { return converted_; }

private:
    std::vector<uint8_t> codes_;
    std::vector<size_t> converted_;
    uint8_t result_ = 0;
};

}  // namespace vrx::sim
