// A library on a simulated bus with one KTB16-family board model plugged in.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <iomanip>
#include <memory>
#include <utility>
#include <vector>

#include "sim/models/ktb16_models.h"
#include "sim/models/ktbat_models.h"
#include "sim/testing/library_fixture.h"
#include "sim/testing/nothing_written.h"
#include "vrx.h"

namespace vrx::testing {

inline constexpr uint16_t kKtbBase = 0x300;
inline constexpr uint8_t kKtbIrq = 5;
inline constexpr uint8_t kNewFpga = 40;  // second mode table
inline constexpr uint8_t kOldFpga = 38;  // first mode table
inline constexpr uint32_t kInterruptControl = 9;  // on every board of the family

inline uint8_t openBoard(uint8_t type, uint16_t base, uint8_t irq, uint16_t *handle) {
    VRXBOARDCONFIG config{};
    config.base_address = base;
    config.irq = irq;
    return vrxInitBoard(type, &config, handle);
}

template <class Model>
class KtbBoardFixture : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        standIn().clock().useTestTime();
    }

    void TearDown() override {
        LibraryFixture::TearDown();
        model.reset();
    }

    // Plugs the model in and opens it as `type`.
    template <class... Args>
    void open(uint8_t type, Args... args) {
        model = std::make_unique<Model>(kKtbBase, kKtbIrq, args...);
        ASSERT_EQ(openBoard(type, kKtbBase, kKtbIrq, &h), VRX_ERR_NONE) << lastErrorMessage();
    }

    uint8_t settings(uint8_t channel, uint8_t gain, uint8_t range, uint8_t polarity, uint8_t load = 0) {
        VRXADSETTINGS s{channel, gain, range, polarity, load, 0, 0};
        return vrxADSetSettings(h, &s);
    }

    // A 16-input jumper admits channels 0 to 15, an 8-input one 0 to 7, to a
    // channel change and to an interrupt start alike.
    void expectChannelsLimitedByTheInputJumper() {
        struct Case {
            bool sixteen;
            uint8_t channel;
            uint8_t result;
        };
        for (const Case &c : {Case{true, 15, VRX_ERR_NONE}, Case{true, 16, VRX_ERR_PARAM}, Case{false, 7, VRX_ERR_NONE},
                              Case{false, 8, VRX_ERR_PARAM}}) {
            SCOPED_TRACE(::testing::Message() << (c.sixteen ? "16" : "8") << " inputs, channel " << int(c.channel));
            model->setSixteenChannels(c.sixteen);
            EXPECT_EQ(vrxADSetChannel(h, c.channel, c.channel), c.result);
            if (c.result) {
                EXPECT_EQ(lastErrorMessage(), "INVALID CHANNEL SPECIFIED");
            }
            EXPECT_EQ(vrxADSetChannel(h, 0, c.channel), c.result) << "the high channel alone";
            std::vector<uint16_t> samples(16);
            VRXINTOPPARAMS p{};
            p.conversions = 16;
            p.rate_hz = 1000;
            p.buffer = samples.data();
            p.low_channel = p.high_channel = c.channel;
            EXPECT_EQ(vrxADSampleInt(h, &p), c.result);
            if (c.result) {
                EXPECT_EQ(lastErrorMessage(), "INVALID CHANNEL SPECIFIED");
            }
            if (!c.result) {
                EXPECT_EQ(vrxCancelOp(h), VRX_ERR_NONE);
            }
        }
    }

    // An offset the trims cannot cancel: mode 8's calibration fails, and the
    // trims of the last good one stay stored and go back on the trim DACs.
    void expectUnconvergedCalibrationKeepsTrims(double offsetVolts, double gainError) {
        model->analog().setErrors(offsetVolts, gainError);
        const uint8_t previous[4] = {64, 65, 66, 67};
        for (uint8_t i = 0; i < 4; ++i) model->eeprom().set(64 + 4 * 8 + i, previous[i]);
        const size_t writes = model->eeprom().writes();
        VRXADCALPARAMS block{};
        block.mode = 8;
        block.load_mode = 8;
        EXPECT_EQ(vrxADAutoCal(h, &block), VRX_ERR_HARDWARE);
        EXPECT_EQ(lastErrorMessage(), "A/D CALIBRATION DID NOT CONVERGE");
        EXPECT_EQ(model->eeprom().writes(), writes) << "nothing is stored";
        for (uint8_t i = 0; i < 4; ++i) {
            EXPECT_EQ(model->eeprom().at(64 + 4 * 8 + i), previous[i]) << "trim " << int(i);
            EXPECT_EQ(model->trims().value(i), previous[i]) << "the board runs on the stored trims again";
        }
        EXPECT_FALSE(model->calMux());
    }

    // The highest channel takes code 4095 and refuses 4096, alone and in a
    // scan; the channel past the last is refused before its code is looked at.
    void expectDACodeEdges(uint8_t channels, const char *codeRefusal, const char *scanRefusal = "INVALID DA CODE") {
        const uint8_t last = static_cast<uint8_t>(channels - 1);
        ASSERT_EQ(vrxDAConvert(h, last, 4095), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(model->daOutput(last), 4095);
        ASSERT_EQ(vrxDAConvert(h, 0, 0), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(model->daOutput(0), 0);
        EXPECT_EQ(vrxDAConvert(h, last, 4096), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), codeRefusal);
        EXPECT_EQ(vrxDAConvert(h, channels, 0), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), "INVALID CHANNEL SPECIFIED");
        EXPECT_EQ(model->daOutput(last), 4095) << "a refused code is not written";

        std::vector<uint32_t> codes(channels, 0);
        codes[0] = 4095;
        codes[last] = 4096;
        VRXDASCAN scan{};
        scan.enable[0] = scan.enable[last] = 1;
        scan.codes = codes.data();
        EXPECT_EQ(vrxDAConvertScan(h, &scan), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), scanRefusal);
        EXPECT_EQ(model->daOutput(0), 4095);
        EXPECT_EQ(model->daOutput(last), 4095) << "code 4096 is skipped";
        codes[0] = 0;
        codes[last] = 1;
        ASSERT_EQ(vrxDAConvertScan(h, &scan), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(model->daOutput(0), 0);
        EXPECT_EQ(model->daOutput(last), 1);
    }

    using Call = std::function<uint8_t()>;
    struct NamedCall {
        const char *what;
        Call call;
    };

    // Every refusal reports its code and text and leaves the board as it was.
    struct Refusal {
        const char *what;
        Call call;
        uint8_t code;
        const char *message;  // null: the call names no text
    };
    void expectRefusalsWriteNothing(const std::vector<Refusal> &refusals) {
        for (const Refusal &r : refusals) {
            SCOPED_TRACE(r.what);
            const size_t mark = model->trace().mark();
            EXPECT_EQ(r.call(), r.code);
            if (r.message) {
                EXPECT_EQ(lastErrorMessage(), r.message);
            }
            expectNothingWritten(model->trace(), mark);
        }
    }

    // A call that works on paged registers, and the page its accesses must find.
    struct PagedCall {
        const char *what;
        Call call;
        int page;
    };
    // Each later call after each earlier one (which may leave another page
    // selected): every access the later call makes to the paged registers
    // `first` to `last` lies on the later call's own page.
    void expectPagedCallsFindTheirPage(const std::vector<NamedCall> &earlier, const std::vector<PagedCall> &later,
                                       uint32_t first, uint32_t last) {
        for (const NamedCall &before : earlier) {
            for (const PagedCall &after : later) {
                SCOPED_TRACE(::testing::Message() << after.what << " after " << before.what);
                ASSERT_EQ(before.call(), VRX_ERR_NONE) << lastErrorMessage();
                model->trace().clear();  // a failing wait may have filled it with polls
                const size_t mark = model->trace().mark();
                ASSERT_EQ(after.call(), VRX_ERR_NONE) << lastErrorMessage();
                size_t paged = 0;
                for (const auto &a : model->trace().since(mark)) {
                    if (a.offset < first || a.offset > last) continue;
                    ++paged;
                    EXPECT_EQ(a.page, after.page) << a;
                }
                EXPECT_GT(paged, 0u) << "the call reached its paged registers";
            }
        }
    }

    // Each D/A channel latches its own code: writing one leaves the others,
    // alone and in a scan.
    void expectDAChannelsToldApart(uint8_t channels) {
        auto codeOf = [](int channel, int round) { return static_cast<uint32_t>(0x800 | ((0x111 * (channel + 1) + round) & 0x7FF)); };
        for (uint8_t c = 0; c < channels; ++c) ASSERT_EQ(vrxDAConvert(h, c, codeOf(c, 0)), VRX_ERR_NONE) << lastErrorMessage();
        for (uint8_t target = 0; target < channels; ++target) {
            SCOPED_TRACE(::testing::Message() << "channel " << int(target) << " written");
            ASSERT_EQ(vrxDAConvert(h, target, codeOf(target, 1)), VRX_ERR_NONE);
            for (uint8_t c = 0; c < channels; ++c)
                EXPECT_EQ(model->daOutput(c), codeOf(c, c <= target ? 1 : 0)) << "channel " << int(c);
        }
        std::vector<uint32_t> codes(channels, 0);
        VRXDASCAN scan{};
        scan.codes = codes.data();
        const uint8_t target = static_cast<uint8_t>(channels / 2);
        scan.enable[target] = 1;
        codes[target] = 0xFFF;
        ASSERT_EQ(vrxDAConvertScan(h, &scan), VRX_ERR_NONE) << lastErrorMessage();
        for (uint8_t c = 0; c < channels; ++c)
            EXPECT_EQ(model->daOutput(c), c == target ? 0xFFFu : codeOf(c, 1)) << "after a scan of channel " << int(target);
    }

    // Every counter of the 8254 takes a load with its top bit set.
    void expectCounterLoadsKeepTheTopBit() {
        for (uint8_t counter = 0; counter < 3; ++counter) {
            SCOPED_TRACE(::testing::Message() << "counter " << int(counter));
            const auto value = static_cast<uint16_t>(0x8001 + 0x1110 * counter);
            // Mode 0, low byte then high byte.
            ASSERT_EQ(vrxCounterDirectSet(h, static_cast<uint8_t>(counter << 6 | 0x30), value, counter), VRX_ERR_NONE)
                << lastErrorMessage();
            EXPECT_EQ(model->counters().countRegister(counter), value);
        }
    }

    std::unique_ptr<Model> model;
    uint16_t h = 0xFFFF;
};

// A board whose interrupt operations are paced: blocks, status and the checks
// of what its pacer, clock and trigger inputs do.
template <class Model>
class KtbPacedFixture : public KtbBoardFixture<Model> {
protected:
    VRXINTOPPARAMS scanOf(uint32_t conversions, bool fifo) {
        buffer.assign(conversions, 0xEEEE);
        VRXINTOPPARAMS p{};
        p.conversions = conversions;
        p.rate_hz = 1000;
        p.low_channel = 0;
        p.high_channel = 3;
        p.buffer = buffer.data();
        p.fifo = fifo;
        return p;
    }

    VRXOPSTATUS status(uint8_t expectedResult) {
        VRXOPSTATUS s{};
        EXPECT_EQ(vrxGetStatus(this->h, &s), expectedResult) << lastErrorMessage();
        return s;
    }

    bool attached() const { return this->standIn().interruptEnabled(kKtbIrq); }

    uint32_t total() {
        VRXOPSTATUS s{};
        vrxGetStatus(this->h, &s);
        return s.total;
    }

    // What the clock and trigger inputs do to a running A/D operation: the
    // totals after 10 ms of its pacer, 5 external clock pulses, a trigger edge
    // and 10 ms more.
    void expectPacing(uint8_t clockSource, uint8_t externalTrigger, uint8_t triggerOption,
                      const std::vector<uint32_t> &totals) {
        SCOPED_TRACE(::testing::Message() << "clock source " << int(clockSource) << ", external trigger "
                                          << int(externalTrigger) << ", trigger option " << int(triggerOption));
        VRXINTOPPARAMS p = scanOf(1000, false);
        p.high_channel = 0;
        p.clock_source = clockSource;
        p.external_trigger = externalTrigger;
        p.trigger_option = triggerOption;
        ASSERT_EQ(vrxADSampleInt(this->h, &p), VRX_ERR_NONE) << lastErrorMessage();
        std::vector<uint32_t> seen;
        ASSERT_TRUE(this->model->runFor(10'000));
        seen.push_back(total());
        ASSERT_TRUE(this->model->externalClock(5));
        seen.push_back(total());
        ASSERT_TRUE(this->model->externalTrigger());
        seen.push_back(total());
        ASSERT_TRUE(this->model->runFor(10'000));
        seen.push_back(total());
        EXPECT_EQ(seen, totals);
        EXPECT_EQ(vrxCancelOp(this->h), VRX_ERR_NONE);
    }

    // A high channel below the low one is refused before the board is touched.
    void expectChannelOrderRefused() {
        VRXINTOPPARAMS p = scanOf(16, false);
        p.low_channel = 3;
        p.high_channel = 1;
        const size_t mark = this->model->trace().mark();
        EXPECT_EQ(vrxADScanInt(this->h, &p), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), "INVALID CHANNEL SPECIFIED");
        EXPECT_EQ(vrxADSampleInt(this->h, &p), VRX_ERR_PARAM);
        EXPECT_EQ(vrxDAConvertScanInt(this->h, &p), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), "INVALID CHANNELS SPECIFIED");
        EXPECT_TRUE(this->model->trace().writesTo(kInterruptControl, mark).empty());
        EXPECT_FALSE(attached());
    }

    // An interrupt the board did not request (a shared line, or a request
    // seen late) moves nothing; the next pacer period moves its own data once.
    void expectAnInterruptWithoutARequestMovesNothing() {
        std::vector<uint16_t> codes(10, 0x100);
        VRXINTOPPARAMS da{};
        da.conversions = 10;
        da.rate_hz = 1000;
        da.buffer = codes.data();
        std::vector<uint16_t> sampled(10, 0xEEEE);
        VRXINTOPPARAMS sample = scanOf(10, false);
        sample.high_channel = 0;
        sample.buffer = sampled.data();
        std::vector<uint16_t> scanned(12, 0xEEEE);
        VRXINTOPPARAMS scan = scanOf(12, false);
        scan.buffer = scanned.data();
        struct Case {
            const char *what;
            VRXINTOPPARAMS *params;
            uint8_t (*start)(uint16_t, VRXINTOPPARAMS *);
            uint32_t perPeriod;
        };
        for (const Case &c : {Case{"A/D sample", &sample, vrxADSampleInt, 1}, Case{"A/D scan", &scan, vrxADScanInt, 4},
                              Case{"D/A", &da, vrxDAConvertScanInt, 1}}) {
            SCOPED_TRACE(c.what);
            ASSERT_EQ(c.start(this->h, c.params), VRX_ERR_NONE) << lastErrorMessage();
            this->model->line().raise();
            ASSERT_TRUE(this->model->line().waitUntilHandled());
            EXPECT_EQ(total(), 0u);
            ASSERT_TRUE(this->model->runFor(1'000));
            EXPECT_EQ(total(), c.perPeriod);
            ASSERT_EQ(vrxCancelOp(this->h), VRX_ERR_NONE);
        }
        EXPECT_EQ(std::count(scanned.begin(), scanned.end(), 0xEEEE), 8) << "one scan stored, the rest untouched";
    }

    // A D/A scan over channels 0 and 1, two codes per pacer period.
    void expectDAScanOnTwoChannels() {
        std::vector<uint16_t> codes = {0x111, 0xFFF, 0x333, 0x444};
        VRXINTOPPARAMS p{};
        p.conversions = 4;
        p.rate_hz = 500;
        p.high_channel = 1;
        p.buffer = codes.data();
        ASSERT_EQ(vrxDAConvertScanInt(this->h, &p), VRX_ERR_NONE) << lastErrorMessage();
        ASSERT_TRUE(this->model->runFor(2'000));
        EXPECT_EQ(this->model->daOutput(0), 0x111);
        EXPECT_EQ(this->model->daOutput(1), 0xFFF);
        ASSERT_TRUE(this->model->runFor(2'000));
        EXPECT_EQ(this->model->daOutput(1), 0x444);
        EXPECT_EQ(total(), 4u);
    }

    // A user interrupt runs from its own block's clock source, whatever the
    // operation before it used: source 0 from counter 0, any other from the
    // external clock.
    void expectUserInterruptsFollowTheirClockSource(VRXUSERFUNCTION count, std::atomic<int> &calls) {
        struct Case {
            uint8_t previousClockSource;
            uint8_t clockSource;
            float rate;
            int callsIn3Ms;  // counter 0 at 30 kHz runs at 33,333 Hz, the cascade at 30,030 Hz
            int callsOn4ExternalPulses;
        };
        for (const Case &c : {Case{1, 0, 30'000, 100, 0}, Case{0, 1, 0, 0, 4}}) {
            SCOPED_TRACE(::testing::Message() << "clock source " << int(c.clockSource) << " after "
                                              << int(c.previousClockSource));
            VRXINTOPPARAMS p = scanOf(1024, true);
            p.clock_source = c.previousClockSource;
            ASSERT_EQ(vrxADScanInt(this->h, &p), VRX_ERR_NONE);
            ASSERT_EQ(vrxCancelOp(this->h), VRX_ERR_NONE);
            calls = 0;
            VRXUSERINTPARAMS user{0, 0, c.clockSource, c.rate, 0};
            ASSERT_EQ(vrxUserInt(this->h, &user, count), VRX_ERR_NONE) << lastErrorMessage();
            ASSERT_TRUE(this->model->runFor(3'000));
            EXPECT_EQ(calls.load(), c.callsIn3Ms);
            ASSERT_TRUE(this->model->externalClock(4));
            EXPECT_EQ(calls.load(), c.callsIn3Ms + c.callsOn4ExternalPulses);
            ASSERT_EQ(vrxCancelOp(this->h), VRX_ERR_NONE);
        }
    }

    void expectEveryClockAndTriggerInput() {
        expectPacing(0, 0, 0, {10, 10, 10, 20});
        expectPacing(1, 0, 0, {0, 5, 5, 5});
        expectPacing(0, 1, 0, {0, 0, 0, 10});
        expectPacing(0, 0, 1, {0, 0, 1, 1});
    }

    // Interrupts that `seconds` of the pacer bring, at rates whose divisors
    // split unevenly over the two cascaded counters.
    void expectRates() {
        struct Case {
            float rate;
            uint64_t microseconds;
            uint32_t interrupts;
        };
        for (const Case &c : {Case{300, 100'000, 30}, Case{7, 2'000'000, 14}, Case{4321, 10'000, 43}}) {
            VRXINTOPPARAMS p = scanOf(4000, false);
            p.high_channel = 0;
            p.rate_hz = c.rate;
            ASSERT_EQ(vrxADSampleInt(this->h, &p), VRX_ERR_NONE) << lastErrorMessage();
            ASSERT_TRUE(this->model->runFor(c.microseconds));
            EXPECT_EQ(total(), c.interrupts) << c.rate << " Hz";
            EXPECT_EQ(vrxCancelOp(this->h), VRX_ERR_NONE);
        }
    }

    // What a D/A interrupt start writes for its clock source and external
    // trigger: the trigger options (offset 10), and the interrupt control
    // (offset 9) once started.
    struct DAOptions {
        uint8_t clockSource;
        uint8_t externalTrigger;
        uint8_t options;
        uint8_t control;
    };
    void expectDAOptions(std::initializer_list<DAOptions> cases) {
        for (const DAOptions &c : cases) {
            SCOPED_TRACE(::testing::Message() << "clock source " << int(c.clockSource) << ", trigger " << int(c.externalTrigger));
            std::vector<uint16_t> codes(4, 0x100);
            VRXINTOPPARAMS p{};
            p.conversions = 4;
            p.rate_hz = 500;
            p.buffer = codes.data();
            p.clock_source = c.clockSource;
            p.external_trigger = c.externalTrigger;
            ASSERT_EQ(vrxDAConvertScanInt(this->h, &p), VRX_ERR_NONE) << lastErrorMessage();
            EXPECT_EQ(this->model->registers().stored(10), c.options);
            EXPECT_EQ(this->model->registers().stored(kInterruptControl), c.control);
            ASSERT_EQ(vrxCancelOp(this->h), VRX_ERR_NONE);
        }
    }

    // What a start writes to the request (offset 8) and interrupt control (offset 9) registers, in order.
    std::vector<std::pair<uint32_t, uint16_t>> requestAndControlWrites(size_t mark) const {
        std::vector<std::pair<uint32_t, uint16_t>> writes;
        for (const auto &a : this->model->trace().since(mark))
            if (a.isWrite() && (a.offset == 8 || a.offset == 9)) writes.emplace_back(a.offset, a.value);
        return writes;
    }

    // A start writes the control (offset 9) with the level, clears a request
    // left from before (offset 8), then enables the level; cancelling leaves
    // `stopped` in the control.
    void expectStartsClearAStaleRequest(uint8_t interruptsOff, uint8_t requestClear, uint8_t stopped) {
        using Writes = std::vector<std::pair<uint32_t, uint16_t>>;
        VRXINTOPPARAMS p = scanOf(16, false);
        size_t mark = this->model->trace().mark();
        ASSERT_EQ(vrxADSampleInt(this->h, &p), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(requestAndControlWrites(mark), (Writes{{9, interruptsOff}, {9, 0x50}, {8, requestClear}, {9, 0xD2}}));
        const auto accesses = this->model->trace().since(mark);
        const auto wordRead = std::find_if(accesses.begin(), accesses.end(),
                                           [](const auto &a) { return a.kind == vrx::sim::AccessKind::ReadWord && a.offset == 0; });
        const auto enable = std::find_if(accesses.begin(), accesses.end(),
                                         [](const auto &a) { return a.isWrite() && a.offset == 9 && a.value == 0xD2; });
        EXPECT_LT(wordRead - accesses.begin(), enable - accesses.begin()) << "a conversion left from before is read away";
        ASSERT_EQ(vrxCancelOp(this->h), VRX_ERR_NONE);

        std::vector<uint16_t> codes(4, 0x100);
        p = scanOf(4, false);
        p.high_channel = 1;
        p.buffer = codes.data();
        p.clock_source = 1;
        mark = this->model->trace().mark();
        ASSERT_EQ(vrxDAConvertScanInt(this->h, &p), VRX_ERR_NONE) << lastErrorMessage();
        EXPECT_EQ(requestAndControlWrites(mark), (Writes{{9, interruptsOff}, {9, 0x51}, {8, requestClear}, {9, 0xD3}}));
        ASSERT_EQ(vrxCancelOp(this->h), VRX_ERR_NONE);
        EXPECT_EQ(requestAndControlWrites(mark).back(), (std::pair<uint32_t, uint16_t>{9, stopped}));
    }

    // A rate range's two edges and the nearest rates outside them.
    struct RateEdges {
        float lowest, belowLowest, highest, aboveHighest;
        // Set where the start's check takes its lowest rate but the pacer cannot make it.
        const char *pacerRefusesLowest = nullptr;
    };

    // Every interrupt start takes the edges of its rate range and refuses the
    // rates just past them.
    void expectStartRateEdges(RateEdges edges) { expectStartRateEdges(edges, edges); }

    void expectStartRateEdges(RateEdges ad, RateEdges da) {
        std::vector<uint16_t> codes(16, 0x100);
        struct Start {
            const char *what;
            RateEdges edges;
            std::function<uint8_t(VRXINTOPPARAMS *)> start;
        };
        const Start starts[] = {
            {"sample", ad, [&](VRXINTOPPARAMS *p) { return vrxADSampleInt(this->h, p); }},
            {"scan", ad, [&](VRXINTOPPARAMS *p) { return vrxADScanInt(this->h, p); }},
            {"D/A scan", da,
             [&](VRXINTOPPARAMS *p) {
                 p->high_channel = 1;
                 p->buffer = codes.data();
                 return vrxDAConvertScanInt(this->h, p);
             }},
        };
        for (const auto &[what, edges, start] : starts)
        {
            SCOPED_TRACE(what);
            expectRateEdges(edges, "INVALID CONVERSION RATE SPECIFIED", [&](float rate) {
                VRXINTOPPARAMS p = scanOf(16, false);
                p.rate_hz = rate;
                return start(&p);
            });
        }
    }

    void expectUserRateEdges(RateEdges edges, VRXUSERFUNCTION function) {
        expectRateEdges(edges, "INVALID HERTZ SPECIFIED", [&](float rate) {
            VRXUSERINTPARAMS user{0, 0, 0, rate, 0};
            return vrxUserInt(this->h, &user, function);
        });
    }

    void expectRateEdges(RateEdges edges, const char *refusal, const std::function<uint8_t(float)> &start) {
        for (auto [rate, taken] : {std::pair{edges.lowest, true}, {edges.belowLowest, false}, {edges.highest, true},
                                   {edges.aboveHighest, false}}) {
            SCOPED_TRACE(::testing::Message() << std::setprecision(9) << rate << " Hz");
            if (rate == edges.lowest && edges.pacerRefusesLowest) {
                EXPECT_EQ(start(rate), VRX_ERR_PARAM);
                EXPECT_EQ(lastErrorMessage(), edges.pacerRefusesLowest);
                vrxCancelOp(this->h);
            } else if (taken) {
                EXPECT_EQ(start(rate), VRX_ERR_NONE) << lastErrorMessage();
                EXPECT_TRUE(attached());
                EXPECT_EQ(vrxCancelOp(this->h), VRX_ERR_NONE);
            } else {
                EXPECT_EQ(start(rate), VRX_ERR_PARAM);
                EXPECT_EQ(lastErrorMessage(), refusal);
                EXPECT_FALSE(attached());
            }
        }
    }

    // What a started operation's control registers hold, from the register
    // table; `mask` leaves out bits that other calls may change (a page).
    struct HeldControl {
        uint32_t offset;
        uint8_t value;
        uint8_t mask = 0xFF;
    };
    // An operation that waits for its external trigger while calls of other
    // kinds come: after each, the control registers hold what the start wrote
    // and the operation has still moved nothing; `release` then brings the
    // trigger and checks the operation's data.
    void expectCallsLeaveTheHeldOperation(const std::vector<HeldControl> &control,
                                          const std::vector<typename KtbBoardFixture<Model>::NamedCall> &calls,
                                          const std::function<void()> &release) {
        auto expectControl = [&] {
            for (const HeldControl &c : control)
                EXPECT_EQ(this->model->registers().stored(c.offset) & c.mask, c.value) << "offset " << c.offset;
        };
        expectControl();
        for (const auto &c : calls) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(c.call(), VRX_ERR_NONE) << lastErrorMessage();
            expectControl();
            ASSERT_TRUE(this->model->runFor(5'000));
            EXPECT_EQ(total(), 0u) << "the operation still waits for its trigger";
        }
        release();
    }

    // Calls that every board of the family serves beside a running operation:
    // the counters, the digital port and the status.
    std::vector<typename KtbBoardFixture<Model>::NamedCall> callsBesideAnOperation() {
        return {
            {"counter read", [this] { return vrxCounterRead(this->h, &counterBlock_); }},
            {"counter 0 load", [this] { return vrxCounterDirectSet(this->h, 0x34, 0x8001, 0); }},
            {"digital output bit", [this] { return vrxDIOSetBit(this->h, 0, 7); }},
            {"digital input", [this] { return vrxDIOInputByte(this->h, 0, &inputByte_); }},
            {"status", [this] { return vrxGetStatus(this->h, &status_); }},
        };
    }

    // A D/A scan of channels 0 and 1 held by its external trigger while the
    // calls come (see expectCallsLeaveTheHeldOperation); once triggered, two
    // pacer periods write its four codes.
    void expectCallsLeaveAHeldDAScan(const std::vector<HeldControl> &control,
                                     const std::vector<typename KtbBoardFixture<Model>::NamedCall> &calls) {
        SCOPED_TRACE("D/A scan");
        std::vector<uint16_t> codes = {0x801, 0x802, 0x803, 0x804};
        VRXINTOPPARAMS p{};
        p.conversions = 4;
        p.rate_hz = 500;
        p.high_channel = 1;
        p.buffer = codes.data();
        p.external_trigger = 1;
        ASSERT_EQ(vrxDAConvertScanInt(this->h, &p), VRX_ERR_NONE) << lastErrorMessage();
        expectCallsLeaveTheHeldOperation(control, calls, [&] {
            ASSERT_TRUE(this->model->externalTrigger());
            ASSERT_TRUE(this->model->pace(2));
            EXPECT_EQ(this->model->daOutput(0), 0x803);
            EXPECT_EQ(this->model->daOutput(1), 0x804);
            EXPECT_EQ(total(), 4u);
        });
    }

    // Blocks that fail two checks at once: the first check of the model's
    // order is the one reported, before anything is written or attached.
    struct OrderRow {
        const char *what;
        std::function<void(VRXINTOPPARAMS &)> change;
        const char *message;
    };
    void expectTheFirstFailingCheckReported(uint8_t (*start)(uint16_t, VRXINTOPPARAMS *), const VRXINTOPPARAMS &valid,
                                            const std::vector<OrderRow> &rows) {
        for (const OrderRow &r : rows) {
            SCOPED_TRACE(r.what);
            VRXINTOPPARAMS p = valid;
            r.change(p);
            const size_t mark = this->model->trace().mark();
            EXPECT_EQ(start(this->h, &p), VRX_ERR_PARAM);
            EXPECT_EQ(lastErrorMessage(), r.message);
            expectNothingWritten(this->model->trace(), mark);
            EXPECT_FALSE(attached());
        }
    }

    // The D/A start's checks of every family board, in their order; the
    // channels must lie below `channels`.
    void expectDAStartChecksInOrder(uint8_t channels) {
        std::vector<uint16_t> codes(4, 0x100);
        VRXINTOPPARAMS valid{};
        valid.conversions = 4;
        valid.rate_hz = 500;
        valid.high_channel = 1;
        valid.buffer = codes.data();
        expectTheFirstFailingCheckReported(vrxDAConvertScanInt, valid, {
            {"no buffer, rate 0", [](auto &p) { p.buffer = nullptr, p.rate_hz = 0; }, "INVALID SAMPLE BUFFER POINTER SPECIFIED"},
            {"rate 0, channel past the last", [&](auto &p) { p.rate_hz = 0, p.high_channel = channels; }, "INVALID CONVERSION RATE SPECIFIED"},
            {"channel past the last, 5 conversions", [&](auto &p) { p.high_channel = channels, p.conversions = 5; }, "INVALID CHANNELS SPECIFIED"},
            {"high below low, 5 conversions", [](auto &p) { p.low_channel = 1, p.high_channel = 0, p.conversions = 5; }, "INVALID CHANNELS SPECIFIED"},
            {"5 conversions on 2 channels", [](auto &p) { p.conversions = 5; }, "NUM CONVERSIONS NOT A MULTIPLE OF NUMBER OF CHANNELS IN SCAN RANGE"},
        });
    }

    // The A/D start's checks of the boards without a FIFO (KTB, KTB16).
    void expectUnbufferedADStartChecksInOrder() {
        const VRXINTOPPARAMS valid = scanOf(1024, false);
        expectTheFirstFailingCheckReported(vrxADScanInt, valid, {
            {"no buffer, rate 0", [](auto &p) { p.buffer = nullptr, p.rate_hz = 0; }, "INVALID SAMPLE BUFFER POINTER"},
            {"rate 0, high below low", [](auto &p) { p.rate_hz = 0, p.low_channel = 3, p.high_channel = 0; }, "INVALID CONVERSION RATE SPECIFIED"},
            {"high below low, threshold above the conversions", [](auto &p) { p.low_channel = 3, p.high_channel = 0, p.dump_threshold = 2048; }, "INVALID CHANNEL SPECIFIED"},
            {"threshold above 1022 conversions", [](auto &p) { p.conversions = 1022, p.dump_threshold = 2048; }, "INVALID DUMP THRESHOLD SPECIFIED"},
            {"1022 conversions, threshold 3", [](auto &p) { p.conversions = 1022, p.dump_threshold = 3; }, "NUM CONVERSIONS NOT A MULTIPLE OF NUMBER OF CHANNELS IN SCAN RANGE"},
            {"threshold 6 of 1024", [](auto &p) { p.dump_threshold = 6; }, "DUMP THRESHOLD MUST BE A MULTIPLE OF THE NUMBER OF CHANNELS"},
        });
    }

    std::vector<uint16_t> buffer;

private:
    VRXCOUNTERPARAMS counterBlock_{};
    uint8_t inputByte_ = 0;
    VRXOPSTATUS status_{};
};

}  // namespace vrx::testing
