// What the KTB family's board models share: the 8254 pacer with its counters
// clocked by time, the external clock and trigger inputs, the analog front end,
// the D/A outputs and the interrupt line. Each board's model adds its register
// table, written from the board's register description, and says which of its
// control bits select the clock, the trigger and the pacing counter.
//
// Pacer wiring (common to the family): the 10 MHz board clock drives counter 2,
// whose output clocks counter 1; counter 1's output is the cascade pacer.
// Counter 0 runs from 100 kHz unless the board's model says otherwise. Without a trigger option each pacer pulse is one
// conversion (or one D/A update); an external-trigger option holds the pacer
// until the first trigger edge; a trigger-per-conversion option converts once
// per edge and ignores the pacer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <memory>

#include "sim/kit/analog.h"
#include "sim/kit/calibration_interface.h"
#include "sim/kit/counter8254.h"
#include "sim/kit/eeprom.h"
#include "sim/kit/fifo.h"
#include "sim/kit/interrupt_line.h"
#include "sim/kit/register_file.h"
#include "sim/kit/status_bit.h"

namespace vrx::sim {

class KtbBoardModel {
public:
    static constexpr uint32_t kSpan = 16;
    static constexpr size_t kInputs = 16;
    static constexpr uint64_t kBoardClockPerMicrosecond = 10;  // 10 MHz
    static constexpr uint64_t kCounter0Hz = 100'000;

    virtual ~KtbBoardModel() = default;
    KtbBoardModel(const KtbBoardModel &) = delete;
    KtbBoardModel &operator=(const KtbBoardModel &) = delete;

    RegisterFile &registers() { return regs_; }
    AccessTrace &trace() { return regs_.trace(); }
    AnalogFrontEnd &analog() { return analog_; }
    Counter8254 &counters() { return counters_; }
    InterruptLine &line() { return line_; }
    TimedBit &busyBit() { return busy_; }
    DAOutput &daConverter(int channel) { return da_.at(static_cast<size_t>(channel)); }

    void setInputVolts(size_t channel, double volts);
    void setDigitalInput(uint8_t value);
    uint8_t digitalOutput() const;
    // The code each D/A output shows, and its voltage.
    uint16_t daOutput(int channel) const;
    double daVolts(int channel) const;
    // Jumper: sixteen single-ended inputs or eight differential ones.
    void setSixteenChannels(bool sixteen);

    // n pulses of the board's own pacer (whichever counter it selected). Each
    // pulse that raises the line waits until the library handled it.
    bool pace(unsigned pulses);
    // n pulses on the external clock input.
    bool externalClock(unsigned pulses);
    // One edge on the external trigger input.
    bool externalTrigger();
    // Lets `microseconds` pass on the library's clock: the counters count and
    // every pulse of the selected pacer counter is delivered as by pace().
    bool runFor(uint64_t microseconds);
    // Interrupts raised on the line since the model was made.
    uint64_t interrupts() const { return line_.raised(); }

protected:
    enum class ClockInput { OnBoard, External };
    enum class TriggerMode { Free, StartOnEdge, EachEdge };
    enum class PacerCounter { Cascade, Counter0 };

    KtbBoardModel(std::string name, uint32_t base, uint8_t irq, unsigned adBits, size_t daChannels, unsigned daBits,
                  size_t inputs = kInputs);

    // The board's selections, read from its control registers (lock held).
    virtual ClockInput clockInput() const = 0;
    virtual TriggerMode triggerMode() const = 0;
    virtual PacerCounter pacerCounter() const { return PacerCounter::Cascade; }
    // The clock at counter 0's input (lock held); most boards feed it 100 kHz.
    virtual uint64_t counter0Hz() const { return kCounter0Hz; }
    // One accepted pacer pulse: what the board converts or outputs (lock held);
    // true when it raises the line.
    virtual bool work() = 0;

    // The trigger mode that a board's option bits select.
    static TriggerMode triggerFrom(uint8_t options, uint8_t eachEdgeBit, uint8_t startOnEdgeBit);
    // The older boards' control byte: the pacer converts while bits 7 and 1 are
    // set, and the request reaches the line only when bits 4-6 name its level.
    static bool pacerRuns(uint8_t control);
    bool levelRouted(uint8_t control) const;

    void defineCounters(uint32_t counter0, uint32_t control, int page);
    void defineDigital(uint32_t offset);
    // D/A channels that share one register for code bits 0-7; channel n takes
    // bits 8-11 at firstHigh + n, and reading firstHigh moves every latched
    // code to its output at once.
    void defineSharedLowByteDA(uint32_t low, uint32_t firstHigh, int channels);
    // A new trigger setting waits for a new edge.
    void rearmTrigger() { triggered_ = false; }
    // One conversion of `channel`: busy for a while, then the front end's word.
    uint16_t convert(size_t channel);
    void latchDA(int channel, uint16_t code) { daLatched_.at(static_cast<size_t>(channel)) = code; }
    void updateDA(int channel) { daOutput_.at(static_cast<size_t>(channel)) = daLatched_.at(static_cast<size_t>(channel)); }
    void updateAllDA() { daOutput_ = daLatched_; }
    uint8_t irq() const { return line_.irq(); }
    bool sixteen() const { return sixteen_; }

    RegisterFile regs_;
    AnalogFrontEnd analog_;
    Counter8254 counters_;
    TimedBit busy_{false, 3};

private:
    enum class Origin { Pacer, ExternalClock, Trigger };
    bool deliver(Origin origin, unsigned pulses);
    bool pulse();

    InterruptLine line_;
    std::vector<DAOutput> da_;
    std::array<uint16_t, 4> daLatched_{};
    std::array<uint16_t, 4> daOutput_{};
    uint8_t digitalIn_ = 0;
    uint8_t daLow_ = 0;
    bool sixteen_ = true;
    bool triggered_ = false;
    Origin origin_ = Origin::Pacer;
    uint64_t counter0Remainder_ = 0;  // in microsecond-hertz: the part of a tick not yet counted
};

// A calibrating board of the family: a sample FIFO in the data path, and behind
// a page of data, address, command/status and key registers the EEPROM (which
// wants its access key before each access), the trim DACs and the calibration
// multiplexer (command bit 4, kept by every command; 0x80 writes the EEPROM,
// 0xC0 reads it, 0x08 loads a trim DAC; status bit 5 EEPROM busy, bit 6 trim
// busy). With the multiplexer on, channel k < 6 reads reference k and channel
// 6 + c D/A output c.
class KtbCalibratingModel : public KtbBoardModel {
public:
    static constexpr size_t kFifoDepth = 256;
    static constexpr size_t kEepromSize = 128;
    static constexpr size_t kTrimDacs = 8;
    static constexpr size_t kReferences = 6;

    Eeprom &eeprom() { return eeprom_; }
    TrimDacs &trims() { return trims_; }
    Fifo &fifo() { return fifo_; }
    TimedBit &settlingBit() { return settling_; }
    bool calMux() const;
    // The on-board references that the multiplexer switches to channels 0 to 5.
    void setReferences(const std::vector<double> &volts);
    // Fills the FIFO past its depth, as a pacer too fast for the interrupts would.
    void overflowFifo();

protected:
    KtbCalibratingModel(std::string name, uint32_t base, uint8_t irq, unsigned adBits, size_t daChannels,
                        uint8_t fpgaRevision);
    void defineCalibration(uint32_t data, uint32_t address, uint32_t command, uint32_t key, int page);
    // Points the converter at `channel`, or the reference or D/A output the
    // multiplexer puts there; true when the input has not settled yet.
    bool selectInput(uint8_t channel);

    Fifo fifo_{kFifoDepth, kFifoDepth};
    TimedBit settling_{false, 50};

private:
    Eeprom eeprom_;
    TrimDacs trims_{kTrimDacs, 50};
    std::unique_ptr<CalibrationInterface> calibration_;
    std::vector<double> references_;
    size_t daChannels_;
    uint8_t fpgaRevision_;
};

}  // namespace vrx::sim
