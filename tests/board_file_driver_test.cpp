// What a board file makes the server hand to the driver library, seen by a
// module of the test build that records its blocks on the way to the TEST
// board's own.
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <strings.h>

#include <gtest/gtest.h>

#include "api/test_hooks.h"
#include "boards.h"
#include "driver_glue.h"
#include "driver_scratch.h"
#include "vrx.h"

namespace {

namespace fs = std::filesystem;

// At file scope because the module is a plain function with no fixture to write to.
// recording_module adds an entry when the operation reaches it, so the presence of one shows that
// the server sent it.
std::map<uint16_t, std::array<uint8_t, 8>> dio_configs;  // by board handle
std::map<uint16_t, VRXADSETTINGS> ad_settings;

// The TEST board has no configurable ports: its own module refuses every DIO
// configuration, so this one takes it.
uint8_t recording_module(uint16_t handle, uint16_t op, void *block) {
    if (op == VRX_OP_DIO_SET_CONFIG) {
        std::memcpy(dio_configs[handle].data(), block, 8);
        return VRX_ERR_NONE;
    }
    // Keeps the latest settings per board and still passes the call on, so that the TEST board's
    // own module does the work.
    if (op == VRX_OP_AD_SET_SETTINGS) ad_settings[handle] = *static_cast<VRXADSETTINGS *>(block);
    return TEST_Dispatch(handle, op, block);
}

class BoardFileToDriver : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(vrxInit(VRX_HEADER_VERSION), 0);
        // In place before the test loads its boards; otherwise their DIO configuration would go by
        // unrecorded.
        vrxTestInstallModule(VRX_TEST, recording_module);
    }
    void TearDown() override {
        vrxTestInstallModule(VRX_TEST, nullptr);
        vrxFree();
    }
    // Finds a loaded board by name regardless of case, skipping null slots in board_list; nullptr
    // when there is none.
    BoardRecord *board_named(const char *name) {
        for (BoardRecord *board : board_list)
            if (board && strcasecmp(board->name, name) == 0) return board;
        return nullptr;
    }
    const fs::path dir = zelm::testing::fresh_driver_scratch("board_file_driver_test");
};

TEST_F(BoardFileToDriver, DioConfigurationBytesAndTheLoadCalibrationFlag) {
    // The bytes are hexadecimal, in either case and with one or two digits, and a short list is
    // filled up with zeros: 1f 2 A0 becomes 1F 02 A0 and five zero bytes. A nonzero loadcal
    // arrives as 1, as the 7 shows; 0 and a missing line both give 0.
    const struct {
        const char *name;
        const char *lines;
        bool configured;
        std::array<uint8_t, 8> dio;
        uint8_t load_calibration;
    } boards[] = {
        {"three", "dioconfig=1f 2 A0\nloadcal=1\n", true, {0x1F, 0x02, 0xA0, 0, 0, 0, 0, 0}, 1},
        {"eight", "dioconfig=ff fe 80 7f 1 2 3 4\nloadcal=7\n", true, {0xFF, 0xFE, 0x80, 0x7F, 1, 2, 3, 4}, 1},
        {"none", "loadcal=0\n", false, {}, 0},
        {"absent", "", false, {}, 0},
    };
    for (const auto &b : boards)
        std::ofstream(dir / "boards" / b.name) << "name=" << b.name << "\ntype=VRX_TEST\nbaseaddress=300\nAD0=PUBLIC\n"
                                               << b.lines;
    ASSERT_EQ(load_boards((dir / "boards").c_str()), 0);
    ASSERT_EQ(create_board_mutexes(), 0);
    for (const auto &b : boards) {
        SCOPED_TRACE(b.name);
        BoardRecord *board = board_named(b.name);
        ASSERT_NE(board, nullptr);
        // Uses count because the index operator would insert an empty entry for a board that sent
        // nothing.
        EXPECT_EQ(dio_configs.count(board->handle), b.configured ? 1u : 0u);
        if (b.configured) {
            EXPECT_EQ(dio_configs[board->handle], b.dio);
        }
        const AdSettings settings{10, 2, "UNIPOLAR"};
        int16_t sample = 0;
        // The calibration flag travels in the A/D settings, so a sample is taken to make the
        // server send them.
        ASSERT_EQ(board_ad_sample(board, 9, &settings, &sample), 0);
        ASSERT_EQ(ad_settings.count(board->handle), 1u);
        const VRXADSETTINGS &sent = ad_settings[board->handle];
        EXPECT_EQ(sent.load_calibration, b.load_calibration);
        EXPECT_EQ(sent.channel, 9);
        EXPECT_EQ(sent.gain, 1);  // code of gain 2
        EXPECT_EQ(sent.range, 1);
        EXPECT_EQ(sent.polarity, 1);
    }
}

}  // namespace
