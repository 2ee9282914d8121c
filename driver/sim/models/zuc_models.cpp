/*
 * Connects relay, opto and plain port boards to register files, with tests setting the input lines
 * that bus reads return.
 */
#include "sim/models/zuc_models.h"

#include <mutex>

namespace vrx::sim {

namespace {
constexpr uint32_t kKp104FirstOpto = 4;
}  // namespace

Kp104Model::Kp104Model(uint32_t base)
    : relayPorts_{{regs_, 0, 0}, {regs_, 1, 1}, {regs_, 2, 2}},
      optoPorts_{{regs_, kKp104FirstOpto}, {regs_, kKp104FirstOpto + 1}, {regs_, kKp104FirstOpto + 2}} {
    regs_.plug(base);
}

// Takes board numbering, so port 4 is optoPorts_[1]; a port outside 3-5 would index past the
// array.
void Kp104Model::setOptos(int port, uint8_t lines) { optoPorts_[port - 3].setInputs(lines); }

SimplePortModel::SimplePortModel(const char *name, uint32_t base, int ports, bool readable)
    : regs_(name, 2) {
    for (int p = 0; p < ports; ++p) {
        auto &reg = regs_.define(static_cast<uint32_t>(p), "port");
        // All readable ports share the one lines_ byte.
        if (readable) reg.reads([this] { return lines_; });
    }
    regs_.plug(base);
}

void SimplePortModel::setInput(uint8_t lines) {
    std::lock_guard lock(regs_.mutex());
    lines_ = lines;
}

}  // namespace vrx::sim
