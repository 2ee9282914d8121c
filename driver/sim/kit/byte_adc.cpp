/*
 * Conversion is a table lookup; an input out of range throws before it is logged.
 */
#include "sim/kit/byte_adc.h"

namespace vrx::sim {

uint8_t ByteAdc::convert(size_t input) {
    result_ = codes_.at(input);
    converted_.push_back(input);
    return result_;
}

}  // namespace vrx::sim
