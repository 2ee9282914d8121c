// The TEST board through the library's exports.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "sim/testing/library_fixture.h"
#include "vrx.h"

namespace {

using vrx::testing::lastErrorMessage;

class TestBoard : public vrx::testing::LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        standIn().clock().useTestTime();
        h = openTestBoard();
    }

    // Applies the settings with the channel and returns one sample of it.
    int16_t sample(uint8_t channel, uint8_t gain = 0, uint8_t range = 1, uint8_t polarity = 0) {
        // Passes all the settings on each call because they outlive a board and are shared, so a
        // reading does not depend on what an earlier call left. It also narrows the range to this
        // channel, which the next sample therefore reads. The defaults are gain 1, the 10 V range
        // and bipolar.
        VRXADSETTINGS settings{channel, gain, range, polarity, 0, 0, 0};
        EXPECT_EQ(vrxADSetSettings(h, &settings), VRX_ERR_NONE) << lastErrorMessage();
        int16_t value = 0;
        EXPECT_EQ(vrxADSample(h, &value), VRX_ERR_NONE);
        return value;
    }

    uint8_t inputByte(uint8_t port) {
        // A filler that no test expects to read, so a call that succeeds without storing a value
        // is noticed.
        uint8_t value = 0xEE;
        EXPECT_EQ(vrxDIOInputByte(h, port, &value), VRX_ERR_NONE);
        return value;
    }

    uint16_t h = 0;
};

TEST_F(TestBoard, InterruptLevelMustBeTwoToSeven) {
    // 1 and 8 are the nearest values on either side of the accepted range.
    for (uint8_t irq : {uint8_t{0}, uint8_t{1}, uint8_t{8}, uint8_t{15}}) {
        VRXBOARDCONFIG config{};
        config.irq = irq;
        uint16_t handle = 0;
        EXPECT_EQ(vrxInitBoard(VRX_TEST, &config, &handle), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), "INVALID IRQ LEVEL SPECIFIED");
        EXPECT_EQ(handle, 1) << "the handle of the slot it had reserved";
    }
    // The fixture's board holds handle 0, so a new board gets 1 only if the four refused attempts
    // gave their slot back.
    EXPECT_EQ(openTestBoard(), 1) << "no slot is left reserved";
    EXPECT_TRUE(standIn().cards().empty()) << "a TEST board registers nothing";
    // Both ends of the range are accepted; each board is freed before the next is opened.
    for (uint8_t irq : {uint8_t{2}, uint8_t{7}}) {
        VRXBOARDCONFIG config{};
        config.irq = irq;
        uint16_t handle = 0;
        ASSERT_EQ(vrxInitBoard(VRX_TEST, &config, &handle), VRX_ERR_NONE) << int(irq);
        EXPECT_EQ(vrxFreeBoard(handle), VRX_ERR_NONE);
    }
}

TEST_F(TestBoard, TriangleChannelsAtChosenClockTimes) {
    struct Case {
        uint32_t ms;
        uint8_t channel;
        int16_t expected;
    };
    // v = (t + 750 * channel) mod 6000, folded at 3000; volts = v / 150 - 10.
    const Case cases[] = {
        {0, 0, -32767},     // v 0: -10 V
        {1500, 0, 0},       // v 1500: 0 V
        {3000, 0, 32767},   // v 3000: +10 V
        {4500, 0, 0},       // v 1500 on the way down
        {6000, 0, -32767},  // a full period
        {0, 1, -16383},     // v 750: -5 V
        {0, 2, 0},          // v 1500
        {0, 3, 16383},      // v 2250: +5 V
        {2400, 1, 29490},   // v 3150 folds to 2850: +9 V
        {100, 0, -30582},   // v 100: -9.333 V
    };
    for (const Case &c : cases) {
        // Times are absolute, so going from 6000 in one case back to 0 in the next is fine.
        // Conversion truncates toward zero: at 100 ms, -9.3333 V times 3276.7 is -30582.5, read as
        // -30582.
        standIn().clock().setMs(c.ms);
        EXPECT_EQ(sample(c.channel), c.expected) << "t " << c.ms << " channel " << int(c.channel);
    }
}

// Fixed input levels make gain, range and polarity checkable without the clock or any output.
TEST_F(TestBoard, FixedAndTinyChannels) {
    struct Case {
        uint8_t channel, gain, range, polarity;
        int16_t expected;
    };
    // Expected values are volts times 3276.7, truncated toward zero. Channel 17 at gain 3 gives
    // 0.01 * 8 = 0.08 V, or 262.1, read as 262. Channel 10 reads 8191 in both ranges because the 5
    // V range limits without rescaling.
    const Case cases[] = {
        {8, 0, 1, 0, -24575},  {9, 0, 1, 0, -8191},  {10, 0, 1, 0, 8191},  {11, 0, 1, 0, 24575},
        {16, 0, 1, 0, -32},    {17, 0, 1, 0, 32},
        // 5 V range limits the result.
        {8, 0, 0, 0, -16383},  {11, 0, 0, 0, 16383}, {10, 0, 0, 0, 8191},
        // Gain multiplies before the limit.
        {9, 1, 0, 0, -16383},  {10, 1, 1, 0, 16383}, {10, 2, 1, 0, 32767}, {17, 3, 1, 0, 262},
        // Each gain below any limit: 0.01 V times 2, 4 and 8.
        {17, 1, 1, 0, 65},     {17, 2, 1, 0, 131},   {16, 3, 0, 0, -262},
        // Unipolar turns negative results into 0.
        {8, 0, 1, 1, 0},       {11, 0, 1, 1, 24575}, {16, 0, 1, 1, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sample(c.channel, c.gain, c.range, c.polarity), c.expected)
            << "channel " << int(c.channel) << " gain " << int(c.gain) << " range " << int(c.range)
            << " polarity " << int(c.polarity);
}

TEST_F(TestBoard, NoiseChannelsStayInRange) {
    // The noise values themselves are not predictable here, so only the bounds are checked, for
    // each channel from 18 to 31.
    for (uint8_t channel = 18; channel < 32; ++channel) {
        const int16_t value = sample(channel);
        EXPECT_GE(value, -32767);
        EXPECT_LE(value, 32734);  // 9.99 V
    }
}

TEST_F(TestBoard, DAOutputsLoopBackToChannelsFourToSeven) {
    struct Case {
        uint8_t daChannel;
        uint32_t code;
        int16_t expected;
    };
    // Code 1024 gives 1024 / 204.8 - 10 = -5 V, read as -16383. Code 4095 falls just short of 10 V
    // and reads 32751.
    const Case cases[] = {{0, 0, -32767}, {1, 1024, -16383}, {2, 2048, 0}, {3, 4095, 32751}};
    // All four outputs are written before the first is read back, so a write that disturbed
    // another output would show.
    for (const Case &c : cases) ASSERT_EQ(vrxDAConvert(h, c.daChannel, c.code), VRX_ERR_NONE);
    for (const Case &c : cases) EXPECT_EQ(sample(4 + c.daChannel), c.expected) << int(c.daChannel);
}

TEST_F(TestBoard, DAScanStoresValidCodesAndReportsSkippedOnes) {
    // 4096 is the first code out of range. Only the first three entries are enabled below, so the
    // fourth is not written.
    uint32_t codes[16] = {4095, 4096, 2048, 0};
    VRXDASCAN scan{};
    scan.codes = codes;
    scan.enable[0] = scan.enable[1] = scan.enable[2] = 1;
    EXPECT_EQ(vrxDAConvertScan(h, &scan), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID DA CODE");
    EXPECT_EQ(sample(4), 32751);
    // A new board starts with code 0 on its outputs, which is -10 V; the refused 4096 must leave
    // that in place.
    EXPECT_EQ(sample(5), -32767) << "the skipped code left channel 1 alone";
    EXPECT_EQ(sample(6), 0);

    // With the bad entry replaced, the same scan succeeds and channel 1 moves to -5 V.
    codes[1] = 1024;
    EXPECT_EQ(vrxDAConvertScan(h, &scan), VRX_ERR_NONE);
    EXPECT_EQ(sample(5), -16383);

    scan.codes = nullptr;
    EXPECT_EQ(vrxDAConvertScan(h, &scan), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID OUTPUT CODE POINTER SPECIFIED");
}

TEST_F(TestBoard, PortZeroDrivesChannelsTwelveToFifteenAndPortOne) {
    // 0x05 has bits 0 and 2 set, so channels 12 and 14 read +5 V while 13 and 15 read -5 V.
    ASSERT_EQ(vrxDIOOutputByte(h, 0, 0x05), VRX_ERR_NONE);
    EXPECT_EQ(inputByte(1), 0x05);
    EXPECT_EQ(inputByte(0), 0x05);
    EXPECT_EQ(sample(12), 16383);
    EXPECT_EQ(sample(13), -16383);
    EXPECT_EQ(sample(14), 16383);
    EXPECT_EQ(sample(15), -16383);
    // Setting bit 1 keeps the bits already stored, turning 0x05 into 0x07, and the copy in port 1
    // has to follow.
    ASSERT_EQ(vrxDIOSetBit(h, 0, 1), VRX_ERR_NONE);
    EXPECT_EQ(sample(13), 16383);
    EXPECT_EQ(inputByte(1), 0x07);
}

TEST_F(TestBoard, DigitalPortLoopBack) {
    // The steps run in order on one board, and bit writes build on what earlier steps left in the
    // port. The bit member is not used when byteWrite is true.
    struct Step {
        const char *what;
        uint8_t port, bit, value;
        bool byteWrite;
        uint8_t readPort, expected;
    };
    const Step steps[] = {
        {"port 2 with bit 2", 2, 0, 0x04, true, 2, 0x44},
        {"port 2 without bit 2", 2, 0, 0x40, true, 2, 0x00},
        {"port 2 bit 2 set", 2, 2, 1, false, 2, 0x44},
        {"port 2 bit 6 set: 0x44 stays by bit 2", 2, 6, 1, false, 2, 0x44},
        {"port 2 bit 2 cleared", 2, 2, 0, false, 2, 0x00},
        {"port 0 byte", 0, 0, 0xA0, true, 1, 0xA0},
        {"bit write to port 1 changes what it reads", 1, 0, 1, false, 1, 0xA1},
        {"port 0 written again overrides it", 0, 0, 0x10, true, 1, 0x10},
        {"port 3 keeps its own bits", 3, 7, 1, false, 3, 0x80},
        {"a byte write to port 5 is ignored", 5, 0, 0xFF, true, 5, 0x00},
    };
    for (const Step &s : steps) {
        const uint8_t result =
            s.byteWrite ? vrxDIOOutputByte(h, s.port, s.value) : vrxDIOOutputBit(h, s.port, s.bit, s.value);
        // Stops at a failed write, since the steps after it would start from the wrong port
        // contents.
        ASSERT_EQ(result, VRX_ERR_NONE) << s.what;
        EXPECT_EQ(inputByte(s.readPort), s.expected) << s.what;
    }
    // Port 2 was last left without bit 2, so its bit 6 reads 0 as well. Port 3 still holds the bit
    // 7 set on it earlier.
    uint8_t bit = 0xEE;
    EXPECT_EQ(vrxDIOInputBit(h, 2, 6, &bit), VRX_ERR_NONE);
    EXPECT_EQ(bit, 0);
    EXPECT_EQ(vrxDIOInputBit(h, 3, 7, &bit), VRX_ERR_NONE);
    EXPECT_EQ(bit, 1);
}

TEST_F(TestBoard, PortsAndBitsOutsideTheBoardAreRefused) {
    uint8_t value = 0xEE;
    // Port 6 is the first one past the end; port 5 is accepted in the loop-back test.
    EXPECT_EQ(vrxDIOInputByte(h, 6, &value), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID PORT SPECIFIED");
    // A refused read yields 0 and does not leave the 0xEE filler in place.
    EXPECT_EQ(value, 0);
    EXPECT_EQ(vrxDIOOutputByte(h, 200, 1), VRX_ERR_PARAM);
    EXPECT_EQ(vrxDIOOutputBit(h, 6, 0, 1), VRX_ERR_PARAM);
    EXPECT_EQ(vrxDIOInputBit(h, 255, 0, &value), VRX_ERR_PARAM);
    // Port 0 is valid here, so the call gets past the port check and fails on bit 8, the first one
    // out of range.
    EXPECT_EQ(vrxDIOOutputBit(h, 0, 8, 1), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID BIT SPECIFIED");
    EXPECT_EQ(vrxDIOInputBit(h, 0, 200, &value), VRX_ERR_PARAM);
    EXPECT_EQ(inputByte(0), 0) << "no refused write reached a port";
}

TEST_F(TestBoard, ScanContinuesFromTheCurrentChannel) {
    ASSERT_EQ(vrxDAConvert(h, 0, 0), VRX_ERR_NONE);     // channel 4: -10 V
    ASSERT_EQ(vrxDAConvert(h, 1, 2048), VRX_ERR_NONE);  // channel 5: 0 V
    // Sets gain 1, the 10 V range and bipolar explicitly, because the shared settings could still
    // hold another test's values.
    VRXADSETTINGS tenVolts{8, 0, 1, 0, 0, 0, 0};
    ASSERT_EQ(vrxADSetSettings(h, &tenVolts), VRX_ERR_NONE);
    // The buffer member stays null because vrxADScan receives the buffer as its own argument.
    VRXADSCANPARAMS range{8, 11, nullptr};
    ASSERT_EQ(vrxADSetScan(h, &range), VRX_ERR_NONE);
    int16_t single = 0;
    // This single sample reads channel 8 and moves on to 9. The scan below names the same range,
    // so it does not restart: it reads 9, 10 and 11, then wraps to 8.
    ASSERT_EQ(vrxADSample(h, &single), VRX_ERR_NONE);
    EXPECT_EQ(single, -24575);
    int16_t samples[4] = {};
    ASSERT_EQ(vrxADScan(h, &range, samples), VRX_ERR_NONE);
    EXPECT_EQ(samples[0], -8191);  // channel 9
    EXPECT_EQ(samples[1], 8191);   // channel 10
    EXPECT_EQ(samples[2], 24575);  // channel 11
    EXPECT_EQ(samples[3], -24575); // channel 8 again

    // 4 to 5 differs from the range in effect, so the scan sets it and begins at channel 4.
    VRXADSCANPARAMS other{4, 5, nullptr};
    int16_t two[2] = {};
    ASSERT_EQ(vrxADScan(h, &other, two), VRX_ERR_NONE);
    EXPECT_EQ(two[0], -32767) << "a new range starts at its low channel";
    EXPECT_EQ(two[1], 0);
}

TEST_F(TestBoard, SetChannelAndScanErrors) {
    struct Case {
        uint8_t low, high;
        const char *message;
    };
    // The case 32 to 31 breaks both rules and shows that the channel limit is checked before the
    // order.
    const Case cases[] = {
        {32, 32, "INVALID CHANNEL SPECIFIED"},
        {32, 31, "INVALID CHANNEL SPECIFIED"},
        {0, 32, "INVALID CHANNEL SPECIFIED"},
        {3, 1, "LOW CHANNEL GREATER THAN HIGH CHANNEL"},
        {31, 30, "LOW CHANNEL GREATER THAN HIGH CHANNEL"},
        {0, 31, nullptr},
        {31, 31, nullptr},
        {4, 4, nullptr},
    };
    // Large enough for the widest accepted range, 0 to 31, which fills all 32 entries.
    int16_t samples[32];
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.low) << " to " << int(c.high));
        const uint8_t expected = c.message ? VRX_ERR_PARAM : VRX_ERR_NONE;
        EXPECT_EQ(vrxADSetChannel(h, c.low, c.high), expected);
        if (c.message) {
            EXPECT_EQ(lastErrorMessage(), c.message);
        }
        VRXADSCANPARAMS scan{c.low, c.high, nullptr};
        // A refused range is not remembered, so the scan has to check it again and fail with the
        // same message. An accepted one is already in effect, and the scan simply runs.
        EXPECT_EQ(vrxADScan(h, &scan, samples), expected);
        if (c.message) {
            EXPECT_EQ(lastErrorMessage(), c.message);
        }
    }
    VRXADSCANPARAMS scan{0, 3, nullptr};
    // The range is valid, so the null buffer is the only reason to refuse this scan.
    EXPECT_EQ(vrxADScan(h, &scan, nullptr), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID SAMPLE BUFFER POINTER");
}

TEST_F(TestBoard, SettingsErrorsInTheirOrderAndNothingChanges) {
    ASSERT_EQ(sample(8), -24575);
    struct Case {
        VRXADSETTINGS settings;
        const char *message;
    };
    // The first case has a bad range, polarity and gain, and each later one removes the fault just
    // reported, which pins the order of the checks. The last has valid settings and only a bad
    // channel, so it would reveal settings stored before the channel check.
    const Case cases[] = {
        {{8, 9, 2, 2, 0, 0, 0}, "INVALID RANGE SPECIFIED"},
        {{8, 9, 1, 2, 0, 0, 0}, "INVALID POLARITY SPECIFIED"},
        {{8, 4, 1, 0, 0, 0, 0}, "INVALID GAIN SPECIFIED"},
        {{32, 3, 1, 1, 0, 0, 0}, "INVALID CHANNEL SPECIFIED"},
    };
    // Iterates by value so that the call gets a pointer to a modifiable copy of the const case.
    for (Case c : cases) {
        EXPECT_EQ(vrxADSetSettings(h, &c.settings), VRX_ERR_PARAM);
        EXPECT_EQ(lastErrorMessage(), c.message);
    }
    int16_t value = 0;
    // Samples directly, because the sample helper would set everything again and hide a change.
    ASSERT_EQ(vrxADSample(h, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, -24575) << "channel 8, gain 1, 10 V, bipolar still hold";
}

TEST_F(TestBoard, DAConvertErrors) {
    // 4 is the first channel and 4096 the first code out of range.
    EXPECT_EQ(vrxDAConvert(h, 4, 0), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INVALID CHANNEL SPECIFIED");
    EXPECT_EQ(vrxDAConvert(h, 0, 4096), VRX_ERR_PARAM);
    EXPECT_EQ(lastErrorMessage(), "INALID OUTPUT CODE SPECIFIED");
}

TEST_F(TestBoard, OperationsTheBoardDoesNotOffer) {
    VRXINTOPPARAMS params{};
    VRXOPSTATUS status{};
    // A braced list is evaluated from left to right, so the message checked at the end belongs to
    // the last call, vrxDIOSetConfig.
    const std::vector<std::pair<const char *, uint8_t>> results = {
        {"vrxADSampleInt", vrxADSampleInt(h, &params)},
        {"vrxGetStatus", vrxGetStatus(h, &status)},
        {"vrxCancelOp", vrxCancelOp(h)},
        {"vrxDASetPolarity", vrxDASetPolarity(h, 0)},
        {"vrxCounterSetRate", vrxCounterSetRate(h, 100.0f)},
        {"vrxClearUserInterruptFunction", vrxClearUserInterruptFunction(h)},
        {"vrxDIOSetConfig", vrxDIOSetConfig(h, nullptr)},
    };
    for (const auto &[name, result] : results) EXPECT_EQ(result, VRX_ERR_SW_UNSUPPORTED) << name;
    EXPECT_EQ(lastErrorMessage(), "OPERATION NOT SUPPORTED BY SOFTWARE");
}

TEST_F(TestBoard, SettingsAreSharedByAllTestBoards) {
    const uint16_t other = openTestBoard();
    VRXADSETTINGS fiveVolts{8, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(vrxADSetSettings(other, &fiveVolts), VRX_ERR_NONE);
    // Selects the channel without touching the settings; the sample helper would overwrite what
    // the other board has just set. The -7.5 V on channel 8 is therefore limited to -5 V and reads
    // -16383.
    ASSERT_EQ(vrxADSetChannel(h, 8, 8), VRX_ERR_NONE);
    int16_t value = 0;
    ASSERT_EQ(vrxADSample(h, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, -16383);
}

// Threads on one board are serialised by its lock; threads on two boards run side by side.
TEST_F(TestBoard, ThreadsOnOneBoardAndOnTwoBoards) {
    const uint16_t second = openTestBoard();
    constexpr int kRounds = 2000;
    // Counts failures and returns the number, leaving the expectations to the main thread.
    auto worker = [](uint16_t board, uint8_t daChannel) {
        int failures = 0;
        for (int i = 0; i < kRounds; ++i) {
            // With 2000 rounds the remainder never wraps, so the codes run from 0 to 1999.
            const uint32_t code = static_cast<uint32_t>(i % 4096);
            failures += vrxDAConvert(board, daChannel, code) != VRX_ERR_NONE;
            // Threads on the same board all write port 0, so the value read back below cannot be
            // predicted and only the result codes are checked.
            failures += vrxDIOOutputByte(board, 0, static_cast<uint8_t>(i)) != VRX_ERR_NONE;
            uint8_t byte;
            failures += vrxDIOInputByte(board, 1, &byte) != VRX_ERR_NONE;
            int16_t samples[4];
            VRXADSCANPARAMS scan{4, 7, nullptr};
            failures += vrxADScan(board, &scan, samples) != VRX_ERR_NONE;
            // Refused on purpose, so that in each round every thread also goes through the error
            // path and looks up a message.
            failures += vrxDAConvert(board, 9, 0) != VRX_ERR_PARAM;
            VRXERRORINFO info;
            vrxGetLastError(&info);
            failures += std::string(vrxGetErrorString(info.code)).empty();
        }
        return failures;
    };
    // Each thread writes only its own element, and the elements are read after all the joins, so
    // they need no lock.
    int failures[4] = {};
    std::thread threads[] = {
        std::thread([&] { failures[0] = worker(h, 0); }),
        std::thread([&] { failures[1] = worker(h, 1); }),
        std::thread([&] { failures[2] = worker(second, 0); }),
        std::thread([&] { failures[3] = worker(second, 2); }),
    };
    for (auto &t : threads) t.join();
    for (int f : failures) EXPECT_EQ(f, 0);
    // The last code written to D/A 0 of the first board, 1999: (1999 / 204.8 - 10) V.
    EXPECT_EQ(sample(4), -783);
}

}  // namespace
