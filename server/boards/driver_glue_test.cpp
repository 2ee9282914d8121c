/*
 * Runs the channel access functions against a driver board opened as VRX_TEST, whose inputs give
 * known voltages and whose outputs are looped back to inputs. The fixture opens the board and sets
 * up its two locks, and the tests then check samples, scans, refused settings, readback caches and
 * concurrent use. Settings persist in the driver between calls, which two of the tests rely on.
 */
#include "driver_glue.h"

#include <thread>
#include <vector>

#include "core_fixture.h"

namespace {

using zelm::testing::CoreFixture;

// Samples count 32767 for 10 V and are cut towards zero: -7.5 V gives -24575.25, so -24575.
constexpr AdSettings kTenVolts{10, 1, "BIPOLAR"};

// Opens the board and both of its locks before each test. A fatal failure in the set-up keeps the
// test body from running.
class DriverGlue : public CoreFixture {
protected:
    void SetUp() override {
        CoreFixture::SetUp();
        VRXBOARDCONFIG config{};
        config.irq = 5;
        ASSERT_EQ(vrxInitBoard(VRX_TEST, &config, &board.handle), 0);
        ASSERT_EQ(mutex_create(&board.board_lock), 0);
        std::string error;
        board.ipc_mutex = IpcMutex::open("ZELM_IPC_MUTEX_GLUE", error);
        ASSERT_NE(board.ipc_mutex, nullptr) << error;
    }

    int sample(int channel, const AdSettings &settings) {
        // The start value matches no expected sample, so a call that stores nothing shows up in
        // the caller's comparison too.
        int16_t value = 12345;
        EXPECT_EQ(board_ad_sample(&board, channel, &settings, &value), 0);
        return value;
    }

    // GoogleTest builds a new fixture for each test, so no readback cache carries over from
    // another test.
    BoardRecord board;
};

TEST_F(DriverGlue, SamplesWithTheSettingsGiven) {
    struct Case {
        int channel;
        AdSettings settings;
        int expected;
    };
    // The scale stays at 10 V even with range 5, which only limits the input: -5 V there is
    // -16383, half of full scale. Gain applies before the limit, as channel 9 shows with -2.5 V
    // times 8.
    const Case cases[] = {
        {8, kTenVolts, -24575},                // -7.5 V
        {16, kTenVolts, -32},                  // -0.01 V
        {17, {10, 1, "bipolar"}, 32},          // polarity in any case
        {8, {5, 1, "BIPOLAR"}, -16383},        // limited to -5 V
        {9, {5, 2, "BIPOLAR"}, -16383},        // -2.5 V doubled
        {9, {10, 8, "BIPOLAR"}, -32767},       // -20 V limited to -10 V
        {8, {10, 1, "UNIPOLAR"}, 0},           // negative becomes 0
        {11, {10, 1, "Unipolar"}, 24575},
    };
    for (const Case &c : cases) EXPECT_EQ(sample(c.channel, c.settings), c.expected) << c.channel;
}

TEST_F(DriverGlue, RejectedSettingsReachNoDriverCall) {
    // Leaves the driver set to channel 8, which the last check of this test reads back.
    ASSERT_EQ(sample(8, kTenVolts), -24575);
    const AdSettings rejected[] = {{10, 3, "BIPOLAR"}, {7, 1, "BIPOLAR"}, {10, 0, "BIPOLAR"},
                                   {10, 1, "SIDEWAYS"}, {10, 1, nullptr}};
    for (const AdSettings &s : rejected) {
        int16_t value = 777;
        EXPECT_EQ(board_ad_sample(&board, 9, &s, &value), VRX_ERR_PARAM);
        EXPECT_EQ(value, 777);
        int16_t samples[2] = {777, 777};
        EXPECT_EQ(board_ad_scan(&board, 9, 10, &s, samples), VRX_ERR_PARAM);
    }
    int16_t value = 0;
    EXPECT_EQ(board_ad_sample(&board, 9, nullptr, &value), VRX_ERR_PARAM);
    // Calls the driver directly, past the glue, so it samples with whatever settings the driver
    // last took. Had a refused call got through, channel 9 would answer here with a different
    // value.
    ASSERT_EQ(vrxADSample(board.handle, &value), 0);
    EXPECT_EQ(value, -24575) << "the board still samples channel 8 at the old settings";
}

TEST_F(DriverGlue, ScanFillsLowToHigh) {
    int16_t samples[4] = {};
    ASSERT_EQ(board_ad_scan(&board, 8, 11, &kTenVolts, samples), 0);
    EXPECT_EQ(std::vector<int16_t>(samples, samples + 4), (std::vector<int16_t>{-24575, -8191, 8191, 24575}));
}

TEST_F(DriverGlue, WritesKeepTheReadbackCachesOnlyWhenTheDriverTookThem) {
    // Code 2048 is the middle of the 0 to 4095 range and gives 0 V.
    ASSERT_EQ(board_da_convert(&board, 2, 2048), 0);
    EXPECT_EQ(board.da_readback[2], 2048);
    EXPECT_EQ(sample(6, kTenVolts), 0) << "loop-back of D/A channel 2";
    EXPECT_EQ(board_da_convert(&board, 4, 100), VRX_ERR_PARAM);  // the TEST board has four
    EXPECT_EQ(board.da_readback[4], 0);

    // The codes start at `low`, so 4095 goes to channel 2 and 1024 to channel 3. They read back as
    // 2047/2048 and -1024/2048 of full scale, which is 32751 and -16383.
    const int codes[] = {4095, 1024};
    ASSERT_EQ(board_da_convert_scan(&board, 2, 3, codes), 0);
    EXPECT_EQ(board.da_readback[2], 4095);
    EXPECT_EQ(board.da_readback[3], 1024);
    EXPECT_EQ(sample(6, kTenVolts), 32751);
    EXPECT_EQ(sample(7, kTenVolts), -16383);
    // Code 100 is valid by itself, but 5000 makes the whole scan fail, so neither channel's cache
    // may change.
    const int bad[] = {100, 5000};
    EXPECT_EQ(board_da_convert_scan(&board, 0, 1, bad), VRX_ERR_PARAM);
    EXPECT_EQ(board.da_readback[0], 0);
    EXPECT_EQ(board.da_readback[1], 0);

    struct Step {
        bool bit_write;
        int bit, value, cached;
    };
    // Each step builds on the one before: 0x01 with bit 3 set is 0x09, then clearing bit 0 leaves
    // 0x08. The last value, 0x1FF, is cached as its low byte.
    const Step steps[] = {{false, 0, 0x01, 0x01}, {true, 3, 1, 0x09}, {true, 0, 0, 0x08}, {false, 0, 0x1FF, 0xFF}};
    for (const Step &s : steps) {
        const int result = s.bit_write ? board_dio_output_bit(&board, 0, s.bit, s.value)
                                       : board_dio_output_byte(&board, 0, s.value);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(board.dio_out_readback[0], s.cached);
    }
    uint8_t byte = 0;
    ASSERT_EQ(board_dio_input_byte(&board, 1, &byte), 0);
    EXPECT_EQ(byte, 0xFF) << "port 1 reads what port 0 was given";
    ASSERT_EQ(board_dio_input_bit(&board, 1, 7, &byte), 0);
    EXPECT_EQ(byte, 1);
    EXPECT_EQ(board_dio_output_byte(&board, 6, 1), VRX_ERR_PARAM);
    EXPECT_EQ(board.dio_out_readback[6], 0);
}

// The TEST board's settings are shared by the whole library: without the
// board lock a sample could be taken at the other thread's gain.
TEST_F(DriverGlue, TwoThreadsAtDifferentGainsEachGetTheirOwn) {
    constexpr int kSamples = 3000;
    auto run = [this](int gain, int expected, int *wrong) {
        const AdSettings settings{10, gain, "BIPOLAR"};
        for (int i = 0; i < kSamples; ++i) {
            int16_t value = 0;
            if (board_ad_sample(&board, 9, &settings, &value) != 0 || value != expected) ++*wrong;
        }
    };
    // Each thread has a counter of its own, read only after the joins, so plain ints are enough.
    // Channel 9 holds -2.5 V, hence -8191 at gain 1 and -16383 at gain 2.
    int wrong_one = 0, wrong_two = 0;
    std::thread one(run, 1, -8191, &wrong_one);
    std::thread two(run, 2, -16383, &wrong_two);
    one.join();
    two.join();
    EXPECT_EQ(wrong_one, 0);
    EXPECT_EQ(wrong_two, 0);
}

}  // namespace
