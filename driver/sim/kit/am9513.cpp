/*
 * Simulates the chip's counters by jumping from one terminal count to the next rather than tick by
 * tick. advanceTo() runs the counters in ascending order, splitting each one's time into spans of
 * constant gate level; runTicks() counts through a span, and terminalCount() reloads the counter
 * and may toggle its output. Those output changes are recorded as the gate input of higher
 * counters. Commands and data bytes act at now_, so the caller has to advance the chip to the
 * current time before accessing it.
 */
#include "sim/kit/am9513.h"

#include <cmath>

namespace vrx::sim {

namespace {

// Command classes (top three bits) and their counter masks.
constexpr uint8_t kCommandClass = 0xE0;
constexpr uint8_t kMask = 0x1F;
constexpr uint8_t kLoadDataPointer = 0x00;
constexpr uint8_t kArm = 0x20;
constexpr uint8_t kLoad = 0x40;
constexpr uint8_t kLoadArm = 0x60;
constexpr uint8_t kDisarmSave = 0x80;
constexpr uint8_t kSave = 0xA0;
constexpr uint8_t kDisarm = 0xC0;
constexpr uint8_t kSingleCounter = 0xE0;  // the low three bits name the counter
constexpr uint8_t kClearToggle = 0xE0;
constexpr uint8_t kSetToggle = 0xE8;
constexpr uint8_t kStep = 0xF0;
constexpr uint8_t kSingleKind = 0xF8;
constexpr uint8_t kMasterReset = 0xFF;

// Data pointer: group in bits 0-2, element in bits 3-4.
constexpr uint8_t kGroupBits = 0x07;
constexpr int kElementShift = 3;
constexpr uint8_t kControlGroup = 7;

// Counter Mode fields.
constexpr uint16_t kOutputBits = 0x0007;
constexpr uint16_t kOutputToggled = 2;
constexpr uint16_t kOutputActiveLowPulse = 5;
constexpr uint16_t kCountUp = 0x0008;
constexpr uint16_t kRepetitive = 0x0020;
constexpr uint16_t kAlternateReload = 0x0040;
constexpr uint16_t kSpecialGate = 0x0080;
constexpr int kSourceShift = 8;
constexpr int kGatingShift = 13;
constexpr int kGateHigh = 4;
constexpr int kGateLow = 5;
constexpr int kGateRisingEdge = 6;
constexpr int kGateFallingEdge = 7;
constexpr uint16_t kResetMode = 0x0B00;  // F1, no gating, count down, output low

// Master Mode fields.
constexpr uint16_t kBcdScaling = 0x8000;
constexpr uint16_t kFoutOff = 0x1000;
constexpr int kFoutSourceShift = 4;
constexpr int kFoutDividerShift = 8;

constexpr int kFirstFrequencySource = 11;
constexpr int kFirstGateSource = 6;
constexpr uint32_t kCounterSpan = 0x10000;
constexpr double kMicrosecondsPerSecond = 1e6;

}  // namespace

Am9513::Am9513(double oscillatorHz) : oscillatorHz_(oscillatorHz) { masterReset(); }

// --- Bus side --------------------------------------------------------------------

void Am9513::writeCommand(uint8_t command) {
    // Has to come before the class test: 0xFF also falls into the single-counter class, where its
    // low bits name counter 7 and it would be ignored.
    if (command == kMasterReset) {
        masterReset();
        return;
    }
    const uint8_t kind = command & kCommandClass;
    if (kind == kLoadDataPointer) {
        // The class bits are zero here, so the command byte is itself the pointer. Setting it also
        // makes the next data byte a low byte.
        pointer_ = command;
        highByteNext_ = false;
        return;
    }
    if (kind != kSingleCounter) {
        counterCommand(kind, command & kMask);
        return;
    }
    const int counter = command & kGroupBits;
    if (counter < 1 || counter > kCounters) return;
    switch (command & kSingleKind) {
    case kClearToggle: setToggle(counter, false, now_); break;
    case kSetToggle: setToggle(counter, true, now_); break;
    // The single tick comes at the present moment, so the time function ignores its index.
    case kStep: runTicks(counter, 1, [this](uint64_t) { return now_; }); break;
    default: break;
    }
}

void Am9513::counterCommand(uint8_t kind, uint8_t mask) {
    for (int i = 1; i <= kCounters; ++i) {
        if (!(mask & (1u << (i - 1)))) continue;
        Counter &k = c(i);
        if (kind == kLoad || kind == kLoadArm) {
            k.count = k.load;
            // The count has just come from Load, so with alternate reloading the next one is due
            // from Hold.
            k.nextFromHold = true;
        }
        if (kind == kArm || kind == kLoadArm) {
            k.armed = true;
            k.gateSeen = false;
            k.reloadPending = false;
            // Takes the present gate level as the starting point, so a gate that is already active
            // does not pass for an edge.
            k.lastGate = gateNow(i);
        }
        if (kind == kDisarmSave || kind == kSave) k.hold = k.count;
        if (kind == kDisarmSave || kind == kDisarm) k.armed = false;
    }
}

uint8_t Am9513::readStatus() {
    uint8_t status = highByteNext_ ? 0 : 1;  // bit 0: the byte pointer stands on the low byte
    for (int i = 1; i <= kCounters; ++i)
        if (output(i)) status |= static_cast<uint8_t>(1u << i);
    return status;
}

uint16_t *Am9513::selected() {
    const int group = pointer_ & kGroupBits;
    const int element = pointer_ >> kElementShift;
    if (group >= 1 && group <= kCounters) {
        Counter &k = c(group);
        return element == 0 ? &k.mode : element == 1 ? &k.load : &k.hold;
    }
    if (group == kControlGroup && element < 2) return &alarms_.at(static_cast<size_t>(element));
    if (group == kControlGroup && element == 2) return &masterMode_;
    // Groups 0 and 6, and element 3 of group 7, land in a spare register, so the returned pointer
    // is valid for whatever the data pointer holds.
    return &unusedRegister_;
}

void Am9513::writeData(uint8_t value) {
    if (!highByteNext_) {
        lowByte_ = value;
        highByteNext_ = true;
        return;
    }
    highByteNext_ = false;
    const int counter = pointer_ & kGroupBits;
    // A new Counter Mode can change the output level, so the high time up to now is booked under
    // the old mode first.
    if (counter >= 1 && counter <= kCounters && (pointer_ >> kElementShift) == 0) noteHighTime(counter, now_);
    *selected() = static_cast<uint16_t>(lowByte_ | value << 8);
}

uint8_t Am9513::readData() {
    const uint16_t value = *selected();
    // The flag is flipped before it is used: true now means that this read delivers the low byte.
    highByteNext_ = !highByteNext_;
    return static_cast<uint8_t>(highByteNext_ ? value : value >> 8);
}

void Am9513::setSourceHz(int pin, double hz) { sourcePins_.at(static_cast<size_t>(pin - 1)) = hz; }

void Am9513::wireGate(int gate, int fromCounter) {
    gateWires_.at(static_cast<size_t>(gate - 1)) = fromCounter;
    c(gate).lastGate = gateNow(gate);
}

void Am9513::masterReset() {
    for (int i = 1; i <= kCounters; ++i) {
        // The edge count and high time are a test's measurements, not chip state: they are brought
        // up to now and carried across the reset.
        noteHighTime(i, now_);
        Counter &k = c(i);
        const uint64_t edges = k.risingEdges;
        const double high = k.highMicroseconds;
        k = Counter{};
        k.mode = kResetMode;
        k.risingEdges = edges;
        k.highMicroseconds = high;
        k.lastChange = now_;
    }
    alarms_ = {};
    masterMode_ = 0;
    pointer_ = 0;
    highByteNext_ = false;
}

// --- Signals -----------------------------------------------------------------------

bool Am9513::output(int counter) const {
    const Counter &k = c(counter);
    switch (k.mode & kOutputBits) {
    case kOutputToggled: return k.toggle;
    case kOutputActiveLowPulse: return true;  // inactive high between pulses
    default: return false;
    }
}

double Am9513::sourceHz(int code) const {
    if (code >= kFirstFrequencySource) {
        const double scale = masterMode_ & kBcdScaling ? 10.0 : 16.0;
        // With a 1 MHz oscillator, code 13 gives 10 kHz with BCD scaling (divided by 10 twice) and
        // 3906.25 Hz without (by 16 twice).
        return oscillatorHz_ / std::pow(scale, code - kFirstFrequencySource);
    }
    if (code >= 1 && code < kFirstGateSource) return sourcePins_.at(static_cast<size_t>(code - 1));
    return 0;  // TC of the counter below and the gate pins count nothing here
}

double Am9513::foutHz() const {
    if (masterMode_ & kFoutOff) return 0;
    const int source = (masterMode_ >> kFoutSourceShift) & 0xF;
    const int divider = (masterMode_ >> kFoutDividerShift) & 0xF;
    return sourceHz(source == 0 ? kFirstFrequencySource : source) / (divider == 0 ? 16 : divider);
}

bool Am9513::gateNow(int counter) const {
    const int wire = gateWires_.at(static_cast<size_t>(counter - 1));
    return wire == 0 || output(wire);
}

// Cuts the run into stretches of constant gate level. If the wired output starts low, rises at 30
// and falls at 50, a run from 0 to 100 gives 0-30 low, 30-50 high and 50-100 low.
std::vector<Am9513::Span> Am9513::gateSpans(int counter, double from, double to) const {
    const int wire = gateWires_.at(static_cast<size_t>(counter - 1));
    if (wire == 0) return {{from, to, true}};
    std::vector<Span> spans;
    double start = from;
    bool level = levelAtStart_.at(static_cast<size_t>(wire - 1));
    for (const auto &[at, next] : changes_.at(static_cast<size_t>(wire - 1))) {
        spans.push_back({start, at, level});
        start = at;
        level = next;
    }
    spans.push_back({start, to, level});
    return spans;
}

// --- Running ---------------------------------------------------------------------------

void Am9513::advanceTo(uint64_t microseconds) {
    const auto to = static_cast<double>(microseconds);
    if (to <= now_) return;
    for (int i = 1; i <= kCounters; ++i) {
        // Levels are taken afresh for each run, so a toggle command issued between runs is already
        // included and its recorded change can be dropped.
        levelAtStart_.at(static_cast<size_t>(i - 1)) = output(i);
        changes_.at(static_cast<size_t>(i - 1)).clear();
    }
    // A gate is wired to a lower counter, whose run is then complete.
    for (int i = 1; i <= kCounters; ++i) run(i, now_, to);
    for (int i = 1; i <= kCounters; ++i) noteHighTime(i, to);
    now_ = to;
}

void Am9513::run(int counter, double from, double to) {
    Counter &k = c(counter);
    const int gating = (k.mode >> kGatingShift) & 7;
    const double hz = sourceHz((k.mode >> kSourceShift) & 0xF);
    for (const Span &span : gateSpans(counter, from, to)) {
        // lastGate carries over from the previous run, so a level that changed between two runs
        // still counts as an edge.
        const bool edge = span.gate != k.lastGate;
        k.lastGate = span.gate;
        const bool activeEdge = edge && (gating == kGateRisingEdge ? span.gate : gating == kGateFallingEdge && !span.gate);
        if (activeEdge && k.armed) {
            // The first active edge only starts the counter; from the second on there is a count
            // worth saving.
            if (k.gateSeen && (k.mode & kSpecialGate)) k.hold = k.count;
            k.gateSeen = true;
            k.reloadPending = true;
        }
        const bool counting = gating == kGateHigh      ? span.gate
                              : gating == kGateLow     ? !span.gate
                              : gating >= kGateRisingEdge ? k.gateSeen
                                                       : true;
        if (!counting || !k.armed || hz <= 0) continue;
        // Ticks are numbered from time zero, not from the span's start, so adjoining spans neither
        // lose nor repeat one. At 300 kHz, 0-5 microseconds holds 1 tick and 5-10 holds 2,
        // together the 3 of 0-10.
        const auto first = static_cast<uint64_t>(std::floor(span.from * hz / kMicrosecondsPerSecond));
        const auto last = static_cast<uint64_t>(std::floor(span.to * hz / kMicrosecondsPerSecond));
        runTicks(counter, last - first,
                 [first, hz](uint64_t i) { return static_cast<double>(first + i) * kMicrosecondsPerSecond / hz; });
    }
}

void Am9513::runTicks(int counter, uint64_t ticks, const std::function<double(uint64_t)> &at) {
    Counter &k = c(counter);
    uint64_t done = 0;
    while (done < ticks && k.armed) {
        // The reload uses up a tick of its own: with Load at 5, a down count reaches its terminal
        // count on the sixth tick after the gate edge.
        if (k.reloadPending) {
            k.count = k.load;
            k.reloadPending = false;
            ++done;
            continue;
        }
        const bool up = k.mode & kCountUp;
        // Counting up from 0xFFFE leaves 2 ticks; counting down from 0 leaves the full 65536.
        const uint32_t toTerminal = up ? kCounterSpan - k.count : (k.count == 0 ? kCounterSpan : k.count);
        const uint64_t left = ticks - done;
        if (left < toTerminal) {
            // For a down count from 0 the subtraction wraps, and the cast keeps the low 16 bits:
            // one tick leaves 0xFFFF.
            k.count = static_cast<uint16_t>(up ? k.count + left : k.count - left);
            return;
        }
        done += toTerminal;
        terminalCount(counter, at(done));
    }
}

void Am9513::terminalCount(int counter, double at) {
    Counter &k = c(counter);
    if ((k.mode & kOutputBits) == kOutputToggled) setToggle(counter, !k.toggle, at);
    // With Load 3 and Hold 7, a repetitive down counter started by a load runs 3, 7, 3, 7 ticks,
    // which gives a toggled output unequal high and low times. The special gate turns the
    // alternation off, as it uses Hold for saved counts.
    const bool alternate = (k.mode & kAlternateReload) && !(k.mode & kSpecialGate);
    k.count = alternate && k.nextFromHold ? k.hold : k.load;
    if (alternate) k.nextFromHold = !k.nextFromHold;
    if (!(k.mode & kRepetitive)) k.armed = false;
}

// Credits the time since the last call to the level held until now, so it has to run before
// anything changes the output.
void Am9513::noteHighTime(int counter, double at) {
    Counter &k = c(counter);
    if (output(counter)) k.highMicroseconds += at - k.lastChange;
    k.lastChange = at;
}

void Am9513::setToggle(int counter, bool level, double at) {
    // Compares output levels rather than toggle bits: in modes that do not show the toggle,
    // flipping it is neither an edge nor a gate change.
    const bool before = output(counter);
    noteHighTime(counter, at);
    c(counter).toggle = level;
    const bool after = output(counter);
    if (before == after) return;
    if (after) ++c(counter).risingEdges;
    changes_.at(static_cast<size_t>(counter - 1)).emplace_back(at, after);
}

}  // namespace vrx::sim
