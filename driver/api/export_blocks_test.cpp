// What every export hands the dispatcher: the operation code and the block of
// the exported interface, written out here as numbers and bytes, not taken from
// vrx.h, so that a code swapped in the header or a field moved in a block shows.
// A recording module stands in for a board model.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "api/test_hooks.h"
#include "core/board.h"
#include "core/hardware.h"
#include "kernel/device.h"
#include "sim/testing/header_exports.h"
#include "sim/testing/library_fixture.h"
#include "vrx.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vrx::testing::lastErrorCode;
using vrx::testing::lastErrorMessage;

constexpr uint8_t kRecorderType = VRX_GENERIC;  // registers any range; no relay path of its own
constexpr uint8_t kUnregisteredType = 24;       // opens without a kernel block
// Not zero, so it cannot pass for VRX_ERR_NONE, and an export that makes several calls stops after
// the first.
constexpr uint8_t kModuleResult = 0x2A;    // what the recorder answers every op with

// One call as the module saw it. The block address is kept only to be compared; the contents are
// copied during the call, because a block built by an export need not outlive it.
struct Call {
    uint16_t handle;
    uint16_t op;
    const void *block;
    Bytes bytes;
};

// What the recording module sees, and how it answers.
struct Recorder {
    std::vector<Call> calls;
    // The module gets a bare pointer without a length, so the test says beforehand how much to
    // copy. A call past the end of this list copies nothing, apart from the counter control, which
    // sets its own size.
    std::vector<size_t> copySizes;  // bytes to copy from the block of the n-th call
    Bytes reply;                    // written into the block at replyOffset
    size_t replyOffset = 0;
    int unregisteredCalls = 0;
    int unregisteredFrees = 0;
};
// Global, because a module is a plain function pointer and gets no context of its own. SetUp
// replaces it with a fresh one for each test.
Recorder recorder;

// Does the part of opening that the dispatcher relies on: takes a slot, fills its record and marks
// it initialised last, so a failure on the way never leaves a board that counts as open. With
// `registered` false the record gets no kernel block, and such a board can be opened and freed but
// not locked.
uint8_t openRecord(VRXBOARDCONFIG *config, bool registered) {
    VRXBOARD *board;
    if (uint8_t error = vrxReserveBoardFor(config, &board)) return error;
    if (registered) {
        if (uint8_t error = vrxSetUpBoardRecord(board, config)) return error;
    } else {
        vrxClearBoard(board);
        // The dispatcher finds the module of later calls by the type in the record, so the
        // configuration has to be copied even for a board that is not registered.
        board->config = *config;
    }
    board->initialised = 1;
    return VRX_ERR_NONE;
}

uint8_t closeRecord(uint16_t handle) {
    VRXBOARD *board = vrxGetBoard(static_cast<int16_t>(handle));
    // Only a board opened with `registered` has a kernel block to release; the other kind just
    // gives up its slot.
    if (board->kernel) vrxReleaseBoard(board);
    board->initialised = 0;
    board->reserved = 0;
    return VRX_ERR_NONE;
}

// Records the call first and acts on it afterwards, so the copied bytes show the block as the
// export handed it over, before an open or a reply changes it. Opening and freeing are really
// carried out, because the dispatcher needs an open board that it can lock; any other operation
// gets the prepared reply and kModuleResult.
uint8_t REC_Dispatch(uint16_t handle, uint16_t op, void *block) {
    Call call{handle, op, block, {}};
    const size_t n = recorder.calls.size();
    size_t size = n < recorder.copySizes.size() ? recorder.copySizes[n] : 0;
    // The counter-control block is two pointers: keep the group record behind the first too.
    constexpr size_t kGroupRecord = 4;
    uint8_t *groups = nullptr;
    if (op == 0x4002 && block) {
        // Two pointers of eight bytes make 16; with the four bytes of the group record appended
        // below, the call holds 20. The size asked for in copySizes is overridden here.
        size = 2 * sizeof groups;
        std::memcpy(&groups, block, sizeof groups);
    }
    if (block && size) call.bytes.assign(static_cast<uint8_t *>(block), static_cast<uint8_t *>(block) + size);
    if (groups) call.bytes.insert(call.bytes.end(), groups, groups + kGroupRecord);
    recorder.calls.push_back(call);
    if (op == VRX_OP_INIT_BOARD) return openRecord(static_cast<VRXBOARDCONFIG *>(block), true);
    if (op == VRX_OP_FREE_BOARD) return closeRecord(handle);
    // The reply is not used up: it goes into the block of each later call until the test changes
    // it.
    if (block && !recorder.reply.empty())
        std::memcpy(static_cast<uint8_t *>(block) + recorder.replyOffset, recorder.reply.data(), recorder.reply.size());
    return kModuleResult;
}

// Serves boards without a kernel block. It counts frees apart from other operations, so a test can
// show that a board was freed through its module, or that an operation never got this far.
uint8_t UNREG_Dispatch(uint16_t handle, uint16_t op, void *block) {
    if (op == VRX_OP_INIT_BOARD) return openRecord(static_cast<VRXBOARDCONFIG *>(block), false);
    if (op == VRX_OP_FREE_BOARD) {
        ++recorder.unregisteredFrees;
        return closeRecord(handle);
    }
    ++recorder.unregisteredCalls;
    return VRX_ERR_NONE;
}

// --- Little-endian byte builders -------------------------------------------------------------
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}
// Copies the value as it lies in memory. An array argument decays to a pointer, so raw(samples)
// gives the bytes of the address and not the samples.
template <class T>
Bytes raw(T value) {
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}
// Low byte first, whatever the machine: 0xCAFE gives FE CA, and le32(0x12345678) gives 78 56 34
// 12.
Bytes le16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
Bytes le32(uint32_t v) { return cat({le16(static_cast<uint16_t>(v)), le16(static_cast<uint16_t>(v >> 16))}); }

// One call the dispatcher must see: a caller's block passed through (`block`),
// a block the export built (`bytes`), or none at all.
struct Expected {
    // The fields combine: with `block` set the address must match, with `bytes` set the contents
    // must match, and vrxADScan sets both. With neither, the module must have been given a null
    // block.
    uint16_t op;
    const void *block = nullptr;
    Bytes bytes = {};
};

struct Case {
    std::string name;
    std::function<uint8_t()> call;
    std::vector<Expected> expected;
};

// Only its address matters, as a value to find again in a block; the recorder never calls it.
void userFunction(void *) {}

// Port 0x3A0: bytes and words as they cross the bus.
class WordPort : public vrx::kernel::Device {
public:
    uint8_t read(uint32_t) override { return byte; }
    void write(uint32_t, uint8_t value) override { bytesWritten.push_back(value); }
    // Counts up from 0xA110 with each read, so the values tell how many words were read and in
    // which order.
    uint16_t readWord(uint32_t) override { return nextWord++; }
    void writeWord(uint32_t, uint16_t value) override { wordsWritten.push_back(value); }
    uint8_t byte = 0x5D;
    std::vector<uint8_t> bytesWritten;
    std::vector<uint16_t> wordsWritten;
    uint16_t nextWord = 0xA110;
};

class ExportBlocks : public vrx::testing::LibraryFixture {
protected:
    // The modules are installed before the board is opened, because opening already looks up the
    // module by type. The recorded calls are then cleared, so a test starts without the opening in
    // its list.
    void SetUp() override {
        LibraryFixture::SetUp();
        recorder = Recorder{};
        vrxTestInstallModule(kRecorderType, REC_Dispatch);
        vrxTestInstallModule(kUnregisteredType, UNREG_Dispatch);
        VRXBOARDCONFIG config{};
        config.base_address = 0x3A0;
        config.irq = 5;
        config.io_range_length = 16;
        ASSERT_EQ(vrxInitBoard(kRecorderType, &config, &h), VRX_ERR_NONE);
        recorder.calls.clear();
    }
    // The base class goes first, while both modules are still installed, so a board that it closes
    // still finds the module that opened it. A null entry then hands the type back to the built-in
    // table.
    void TearDown() override {
        LibraryFixture::TearDown();
        vrxTestInstallModule(kRecorderType, nullptr);
        vrxTestInstallModule(kUnregisteredType, nullptr);
    }

    // Runs the call and compares what the recorder saw with `expected`.
    void check(const Case &c) {
        SCOPED_TRACE(c.name);
        recorder.calls.clear();
        recorder.copySizes.clear();
        // The expected lengths become the copy sizes, call by call: {{0x3005, nullptr, {2, 0, 6}}}
        // makes the recorder copy three bytes from the first block.
        for (const Expected &e : c.expected) recorder.copySizes.push_back(e.bytes.size());
        EXPECT_EQ(c.call(), kModuleResult) << "the module's result is the export's";
        // A fatal check, since the loop below indexes the recorded calls by the expected ones.
        ASSERT_EQ(recorder.calls.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const Expected &e = c.expected[i];
            const Call &seen = recorder.calls[i];
            EXPECT_EQ(seen.handle, h);
            EXPECT_EQ(seen.op, e.op) << std::hex << "op 0x" << e.op;
            if (e.block) {
                EXPECT_EQ(seen.block, e.block) << "the caller's own block";
            }
            if (!e.bytes.empty()) {
                EXPECT_EQ(seen.bytes, e.bytes);
            }
            // An entry with only an operation code, such as {0x7002}, stands for an export that
            // passes no block.
            if (!e.block && e.bytes.empty()) {
                EXPECT_EQ(seen.block, nullptr);
            }
        }
    }

    // The handle of the recorder's board. check() compares each call with it, so a test that works
    // on another board has to put that board's handle here.
    uint16_t h = 0xFFFF;
};

TEST_F(ExportBlocks, EveryBoardExportBuildsItsOperationAndBlock) {
    std::vector<uint8_t> block(80, 0);
    void *b = block.data();
    VRXADSETTINGS settings{};
    // vrxADScan fills in the null pointer: the block must then hold 2, 5 and, right behind them,
    // the address of `samples`, while its own address is still the caller's.
    VRXADSCANPARAMS scan{2, 5, nullptr};
    VRXINTOPPARAMS intOp{};
    VRXDASCAN daScan{};
    VRXCOUNTERPARAMS counterRead{};
    VRXOPSTATUS status{};
    VRXUSERINTFUNC function{userFunction, 1};
    VRXUSERINTPARAMS userParams{};
    VRXADCALPARAMS adCal{};
    VRXDACALPARAMS daCal{};
    double volts[7] = {};
    uint8_t config[2] = {0x80, 0x9B};
    // A control code and a counter mask for each of the two groups: code 3 with mask 0x18 (bits 3
    // and 4), then code 1 with mask 0x04 (bit 2). All four bytes differ, so swapped fields show.
    uint8_t groups[4] = {3, 0x18, 1, 0x04};
    uint8_t results[4] = {};
    int16_t sample = 0;
    int16_t samples[8] = {};
    uint8_t value = 0;
    uint16_t word = 0;
    uint32_t result32 = 0;

    // The expected bytes are packed: vrxDAConvert(h, 3, 0x12345678) gives 03 78 56 34 12, with no
    // gap after the channel. Bit operations hold port, value, bit, so vrxDIOOutputBit(h, 2, 6, 1)
    // gives 2, 1, 6. On the KP104, relay 1 is mirrored to 10, whose index 9 is port 1, bit 1;
    // relay 20 keeps its index 19, which is port 2, bit 3; opto input 10 has index 9 too, but
    // counts from port 3 and so is port 4, bit 1.
    const std::vector<Case> cases = {
        {"vrxADSetSettings", [&] { return vrxADSetSettings(h, &settings); }, {{0x1000, &settings}}},
        {"vrxADSetChannel", [&] { return vrxADSetChannel(h, 3, 6); }, {{0x1006, nullptr, {3, 6}}}},
        {"vrxADSetScan", [&] { return vrxADSetScan(h, &scan); }, {{0x1007, &scan}}},
        {"vrxADSample", [&] { return vrxADSample(h, &sample); }, {{0x1001, &sample}}},
        {"vrxADScan", [&] { return vrxADScan(h, &scan, samples); },
         {{0x1002, &scan, cat({{2, 5}, raw(samples)})}}},
        {"vrxADSampleInt", [&] { return vrxADSampleInt(h, &intOp); }, {{0x1003, &intOp}}},
        {"vrxADScanInt", [&] { return vrxADScanInt(h, &intOp); }, {{0x1004, &intOp}}},
        {"vrxDASetPolarity", [&] { return vrxDASetPolarity(h, 1); }, {{0x2000, nullptr, {1}}}},
        {"vrxDASetSettings", [&] { return vrxDASetSettings(h, b); }, {{0x2004, b}}},
        {"vrxDAConvert", [&] { return vrxDAConvert(h, 3, 0x12345678); },
         {{0x2001, nullptr, cat({{3}, le32(0x12345678)})}}},
        {"vrxDAConvertScan", [&] { return vrxDAConvertScan(h, &daScan); }, {{0x2002, &daScan}}},
        {"vrxDAConvertScanInt", [&] { return vrxDAConvertScanInt(h, &intOp); }, {{0x2003, &intOp}}},
        {"vrxDIOSetConfig", [&] { return vrxDIOSetConfig(h, config); }, {{0x3000, config}}},
        {"vrxDIOInputByte", [&] { return vrxDIOInputByte(h, 4, &value); }, {{0x3001, nullptr, {4, 0}}}},
        {"vrxDIOOutputByte", [&] { return vrxDIOOutputByte(h, 4, 0xC3); }, {{0x3002, nullptr, {4, 0xC3}}}},
        {"vrxDIOInputBit", [&] { return vrxDIOInputBit(h, 2, 6, &value); }, {{0x3005, nullptr, {2, 0, 6}}}},
        {"vrxDIOOutputBit", [&] { return vrxDIOOutputBit(h, 2, 6, 1); }, {{0x300A, nullptr, {2, 1, 6}}}},
        {"vrxDIOSetBit", [&] { return vrxDIOSetBit(h, 1, 5); }, {{0x300A, nullptr, {1, 1, 5}}}},
        {"vrxDIOClearBit", [&] { return vrxDIOClearBit(h, 1, 5); }, {{0x300A, nullptr, {1, 0, 5}}}},
        {"vrxKTB32DIOInputByte", [&] { return vrxKTB32DIOInputByte(h, 3, &value); }, {{0x300C, nullptr, {3, 0}}}},
        {"vrxKTB32DIOOutputByte", [&] { return vrxKTB32DIOOutputByte(h, 3, 0x7E); },
         {{0x300B, nullptr, {3, 0x7E}}}},
        {"vrxDIOInputInt", [&] { return vrxDIOInputInt(h, b); }, {{0x3008, b}}},
        {"vrxDIOOutputInt", [&] { return vrxDIOOutputInt(h, b); }, {{0x3009, b}}},
        // A board type with no path of its own: the relay operations reach the module.
        {"vrxSetRelay", [&] { return vrxSetRelay(h, 9, 1); }, {{0x3064, nullptr, {9, 1}}}},
        {"vrxGetRelay", [&] { return vrxGetRelay(h, 9, &value); }, {{0x3065, nullptr, {9, 0}}}},
        // KP104 relays 1-10 are mirrored; 11-20 are not; opto inputs start at port 3.
        {"vrxKP104SetRelay", [&] { return vrxKP104SetRelay(h, 1); }, {{0x300A, nullptr, {1, 1, 1}}}},
        {"vrxKP104ClearRelay", [&] { return vrxKP104ClearRelay(h, 20); }, {{0x300A, nullptr, {2, 0, 3}}}},
        {"vrxKP104RelayInput", [&] { return vrxKP104RelayInput(h, 10, &value); }, {{0x3005, nullptr, {0, 0, 0}}}},
        {"vrxKP104OptoInput", [&] { return vrxKP104OptoInput(h, 10, &value); }, {{0x3005, nullptr, {4, 0, 1}}}},
        {"vrxOptoInputByte", [&] { return vrxOptoInputByte(h, 1, &value); }, {{0x8000, nullptr, {1, 0}}}},
        {"vrxOptoInputBit", [&] { return vrxOptoInputBit(h, 1, 7, &value); }, {{0x8001, nullptr, {1, 0, 7}}}},
        {"vrxGetOptoPolarity", [&] { return vrxGetOptoPolarity(h, b); }, {{0x8002, b}}},
        {"vrxOptoGetState", [&] { return vrxOptoGetState(h, b); }, {{0x800A, b}}},
        {"vrxOptoSetState", [&] { return vrxOptoSetState(h, b); }, {{0x800B, b}}},
        {"vrxCounterSetRate", [&] { return vrxCounterSetRate(h, 1234.5f); }, {{0x5000, nullptr, raw(1234.5f)}}},
        {"vrxCounterDirectSet", [&] { return vrxCounterDirectSet(h, 0x74, 0xCAFE, 2); },
         {{0x5001, nullptr, cat({{0x74, 2}, le32(0xCAFE)})}}},
        {"vrxCounterRead", [&] { return vrxCounterRead(h, &counterRead); }, {{0x5002, &counterRead}}},
        {"vrxGetStatus", [&] { return vrxGetStatus(h, &status); }, {{0x7001, &status}}},
        {"vrxCancelOp", [&] { return vrxCancelOp(h); }, {{0x7002}}},
        {"vrxPauseOp", [&] { return vrxPauseOp(h); }, {{0x7003}}},
        {"vrxResumeOp", [&] { return vrxResumeOp(h); }, {{0x7004}}},
        {"vrxSetUserInterruptFunction", [&] { return vrxSetUserInterruptFunction(h, &function); },
         {{0x7010, &function}}},
        {"vrxClearUserInterruptFunction", [&] { return vrxClearUserInterruptFunction(h); },
         {{0x7010, nullptr, cat({raw<VRXUSERFUNCTION>(nullptr), {0}})}}},
        // The first call's answer (the recorder's non-zero result) ends it.
        {"vrxUserInt", [&] { return vrxUserInt(h, &userParams, userFunction); },
         {{0x7010, nullptr, cat({raw<VRXUSERFUNCTION>(userFunction), {2}})}}},
        {"vrxSetCalMux", [&] { return vrxSetCalMux(h, 1); }, {{0x600E, nullptr, {1}}}},
        {"vrxADAutoCal", [&] { return vrxADAutoCal(h, &adCal); }, {{0x6000, &adCal}}},
        {"vrxADCalVerify", [&] { return vrxADCalVerify(h, &adCal); }, {{0x6001, &adCal}}},
        {"vrxDAAutoCal", [&] { return vrxDAAutoCal(h, &daCal); }, {{0x6004, &daCal}}},
        {"vrxDACalVerify", [&] { return vrxDACalVerify(h, &daCal); }, {{0x6005, &daCal}}},
        {"vrxGetReferenceVoltages", [&] { return vrxGetReferenceVoltages(h, volts); }, {{0x600F, volts}}},
        {"vrxSetReferenceVoltages", [&] { return vrxSetReferenceVoltages(h, volts); }, {{0x6010, volts}}},
        {"vrxGetEEPROM", [&] { return vrxGetEEPROM(h, 0x01020304, &value); },
         {{0x700C, nullptr, cat({le32(0x01020304), {0}})}}},
        {"vrxSetEEPROM", [&] { return vrxSetEEPROM(h, 0x41, 0x99); }, {{0x700D, nullptr, cat({le32(0x41), {0x99}})}}},
        {"vrxSetTrimDac", [&] { return vrxSetTrimDac(h, 7, 0x81); }, {{0x701B, nullptr, cat({le32(7), {0x81}})}}},
        {"vrxWatchdogEnable", [&] { return vrxWatchdogEnable(h, 0xBEEF, 3, 4); },
         {{0x7013, nullptr, cat({le16(0xBEEF), {3, 4}})}}},
        {"vrxWatchdogDisable", [&] { return vrxWatchdogDisable(h); }, {{0x7014}}},
        {"vrxWatchdogTrigger", [&] { return vrxWatchdogTrigger(h); }, {{0x7015}}},
        {"vrxPWMLoad", [&] { return vrxPWMLoad(h, 1, 2, 0x00ABCDEF); },
         {{0x7017, nullptr, cat({{1, 2}, le32(0x00ABCDEF)})}}},
        {"vrxPWMConfig", [&] { return vrxPWMConfig(h, b); }, {{0x7018, b}}},
        {"vrxPWMClear", [&] { return vrxPWMClear(h, b); }, {{0x7019, b}}},
        {"vrxPulseWidthModulation", [&] { return vrxPulseWidthModulation(h, b); }, {{0x701A, b}}},
        {"vrxNRVDIOGetState", [&] { return vrxNRVDIOGetState(h, b); }, {{0x700F, b}}},
        {"vrxNRVDIOSetState", [&] { return vrxNRVDIOSetState(h, b); }, {{0x700E, b}}},
        {"vrxNRVDIOResetInt", [&] { return vrxNRVDIOResetInt(h, b); }, {{0x7016, b}}},
        {"vrxTVRReset", [&] { return vrxTVRReset(h); }, {{0x400C}}},
        {"vrxTVRSetMMR", [&] { return vrxTVRSetMMR(h, b); }, {{0x4000, b}}},
        {"vrxTVRSetCMR", [&] { return vrxTVRSetCMR(h, b); }, {{0x4001, b}}},
        {"vrxTVRSpecialCounterFunction", [&] { return vrxTVRSpecialCounterFunction(h, b); }, {{0x4007, b}}},
        {"vrxTVRPulseWidthModulation", [&] { return vrxTVRPulseWidthModulation(h, b); }, {{0x400D, b}}},
        {"vrxTVRCounterControl", [&] { return vrxTVRCounterControl(h, groups, results); },
         {{0x4002, nullptr, cat({raw(groups), raw(results), {3, 0x18, 1, 0x04}})}}},
        // Counter 7 is the second chip's second counter: group 2, mask bit 1.
        {"vrxTVRSingleCounterControl", [&] { return vrxTVRSingleCounterControl(h, 7, 4); },
         {{0x4002, nullptr, {0, 0, 4, 0x02}}}},
        {"vrxTVRSetLoadRegister", [&] { return vrxTVRSetLoadRegister(h, 9, 0x1357); },
         {{0x4004, nullptr, cat({{9}, le16(0x1357)})}}},
        {"vrxTVRSetHoldRegister", [&] { return vrxTVRSetHoldRegister(h, 9, 0x2468); },
         {{0x4005, nullptr, cat({{9}, le16(0x2468)})}}},
        {"vrxTVRReadHoldRegister", [&] { return vrxTVRReadHoldRegister(h, 4, &word); },
         {{0x4006, nullptr, cat({{4}, le16(0)})}}},
        {"vrxTVRMeasureFrequency", [&] { return vrxTVRMeasureFrequency(h, 3, 8, &result32); },
         {{0x400A, nullptr, cat({{3, 8}, le32(0)})}}},
        {"vrxTVRMeasurePeriod", [&] { return vrxTVRMeasurePeriod(h, 2, &result32); },
         {{0x400B, nullptr, cat({{0, 2}, le32(0)})}}},
    };
    // The pointer in a counter-control block is the export's own copy of the
    // group record for the single-counter form: only its bytes can be compared.
    std::set<std::string> covered;
    for (const Case &c : cases) {
        // This case cannot go through check(): the first 16 bytes of the block are addresses that
        // the test does not know beforehand.
        if (c.name == "vrxTVRSingleCounterControl") {
            recorder.calls.clear();
            recorder.copySizes = {0};
            EXPECT_EQ(c.call(), kModuleResult);
            ASSERT_EQ(recorder.calls.size(), 1u);
            EXPECT_EQ(recorder.calls[0].op, 0x4002);
            const Bytes &seen = recorder.calls[0].bytes;
            // Fatal, because the next line skips 16 bytes and compares the four that remain, the
            // group record: nothing for group 1, code 4 with mask 0x02 for group 2.
            ASSERT_EQ(seen.size(), 20u);
            EXPECT_EQ(Bytes(seen.begin() + 16, seen.end()), c.expected[0].bytes);
        } else {
            check(c);
        }
        // Collected by name to be compared with the header's exports at the end, so each name has
        // to be spelled as the header has it.
        covered.insert(c.name);
    }

    // The exports that open and close or touch no board: the tests below and
    // the dispatcher's and clock's own tests. The two lists are the whole header.
    for (const char *name :
         {"vrxInit", "vrxFree", "vrxGetLastError", "vrxGetErrorString", "vrxGetBoardMacro", "vrxSleep", "vrxGetTime",
          "vrxInitBoard", "vrxFreeBoard", "vrxGetFPGARev", "vrxRegisterRead", "vrxRegisterWrite", "vrxInp", "vrxInpw",
          "vrxInpws", "vrxOutp", "vrxOutpw", "vrxOutpws"})
        covered.insert(name);
    // Works both ways: an export added to the header without a case fails here, and so does a case
    // whose export has gone.
    EXPECT_EQ(covered, vrx::testing::headerExports(VRX_HEADER_PATH));
    // The fixed total also catches an export that disappears from the header and from these lists
    // together.
    EXPECT_EQ(covered.size(), 94u);
}

// What the module writes into a block the export built reaches the caller.
// The relay exports choose their path by the board's type: the KP104's
// mirrored numbering, a bit of port relay / 8 on the one-port relay boards, the
// relay operations on any other board.
TEST_F(ExportBlocks, RelayExportsTakeThePathOfTheBoardsType) {
    struct TypeCase {
        uint8_t type;
        Expected set, get;
    };
    // Each case sets and reads relay 8, counted from 0. On the KP104 that is relay 9, mirrored to
    // 11 - 9 = 2, so index 1: port 0, bit 1. The one-port relay boards take port 8 / 8 = 1 and bit
    // 8 % 8 = 0. The other two get the number 8 unchanged in a relay operation.
    const TypeCase cases[] = {
        {VRX_KP104, {0x300A, nullptr, {0, 1, 1}}, {0x3005, nullptr, {0, 0, 1}}},  // relay 9, mirrored to 2
        {VRX_UXLN, {0x300A, nullptr, {1, 1, 0}}, {0x3005, nullptr, {1, 0, 0}}},
        {VRX_ZUC, {0x300A, nullptr, {1, 1, 0}}, {0x3005, nullptr, {1, 0, 0}}},
        {VRX_LQT, {0x300A, nullptr, {1, 1, 0}}, {0x3005, nullptr, {1, 0, 0}}},
        {VRX_KTB48, {0x3064, nullptr, {8, 1}}, {0x3065, nullptr, {8, 0}}},
        {VRX_WFTDIO, {0x3064, nullptr, {8, 1}}, {0x3065, nullptr, {8, 0}}},
    };
    // Saved because the loop puts each new board's handle into h, where check() looks for it.
    const uint16_t recorderBoard = h;
    for (const TypeCase &c : cases) {
        SCOPED_TRACE(int(c.type));
        // The recorder takes the place of the type's own module, so the export sees the real type
        // code while no model code runs.
        vrxTestInstallModule(c.type, REC_Dispatch);
        VRXBOARDCONFIG config{};
        config.base_address = 0x200;
        config.irq = 7;  // the recorder board holds level 5
        config.io_range_length = 8;
        ASSERT_EQ(vrxInitBoard(c.type, &config, &h), VRX_ERR_NONE);
        uint8_t value = 0;
        // check() clears the recorded calls first, so the opening of this board does not count.
        check({"vrxSetRelay", [&] { return vrxSetRelay(h, 8, 1); }, {c.set}});
        check({"vrxGetRelay", [&] { return vrxGetRelay(h, 8, &value); }, {c.get}});
        // Freed while the recorder is still installed; after the next line the type's own module
        // would be asked to free a record that it did not open.
        EXPECT_EQ(vrxFreeBoard(h), VRX_ERR_NONE);
        vrxTestInstallModule(c.type, nullptr);
    }
    h = recorderBoard;
}

// Only the models with an FPGA revision register answer with the revision the
// record holds.
TEST_F(ExportBlocks, FpgaRevisionOfTheModelsThatHaveOne) {
    // Runs through the codes 0 to 24, including those without a module of their own, which open
    // here because UNREG_Dispatch is installed for each in turn.
    for (uint8_t type = 0; type <= 24; ++type) {
        SCOPED_TRACE(int(type));
        // By the macro names these are VRX_KTB32, VRX_KTBAT, VRX_KTB16AT, VRX_NRV8 and VRX_KTB48.
        const bool hasRevision = type == 12 || type == 15 || type == 16 || type == 18 || type == 22;
        vrxTestInstallModule(type, UNREG_Dispatch);
        VRXBOARDCONFIG config{};
        // A different value for each type, 0x410C for type 12 for instance, so the answer must
        // come from this board's record. These boards have no kernel block and cannot be locked,
        // so the export has to answer without the board lock.
        config.fpga_revision = static_cast<uint16_t>(0x4100 + type);
        uint16_t handle = 0xFFFF;
        ASSERT_EQ(vrxInitBoard(type, &config, &handle), VRX_ERR_NONE);
        uint16_t revision = 0;
        EXPECT_EQ(vrxGetFPGARev(handle, &revision), hasRevision ? VRX_ERR_NONE : VRX_ERR_SW_UNSUPPORTED);
        EXPECT_EQ(revision, hasRevision ? 0x4100 + type : 0xFFFF);
        EXPECT_EQ(vrxFreeBoard(handle), VRX_ERR_NONE);
        vrxTestInstallModule(type, nullptr);
    }
}

// A second start and the library's close each free every open board through
// its module, the last slot's too.
TEST_F(ExportBlocks, RestartingOrClosingTheLibraryFreesEveryBoard) {
    // Opens boards until the table is full, however many slots are taken already. Any result other
    // than success or a full table ends the helper with a failure, so the loop cannot run on.
    auto openAll = [] {
        for (;;) {
            VRXBOARDCONFIG config{};
            uint16_t handle = 0;
            const uint8_t result = vrxInitBoard(kUnregisteredType, &config, &handle);
            if (result == VRX_ERR_MAX_BOARDS) return;
            ASSERT_EQ(result, VRX_ERR_NONE);
        }
    };
    openAll();
    recorder.unregisteredFrees = 0;
    ASSERT_EQ(vrxInit(VRX_HEADER_VERSION), VRX_ERR_NONE);
    // The recorder's board holds one of the 16 slots and is freed through REC_Dispatch, which does
    // not add to this counter, so 15 remain.
    EXPECT_EQ(recorder.unregisteredFrees, VRX_MAX_BOARDS - 1) << "all but the recorder's board";
    // The restart has emptied the table, the recorder's slot included, so this time all 16 boards
    // are of the counted type.
    openAll();
    recorder.unregisteredFrees = 0;
    ASSERT_EQ(vrxFree(), VRX_ERR_NONE);
    EXPECT_EQ(recorder.unregisteredFrees, VRX_MAX_BOARDS);
    // Leaves the library started again after the close under test.
    ASSERT_EQ(vrxInit(VRX_HEADER_VERSION), VRX_ERR_NONE);
}

TEST_F(ExportBlocks, ResultsInBuiltBlocksAreCopiedToTheCaller) {
    // `offset` is where the result lies in the block, behind the export's arguments: 4 for
    // vrxGetEEPROM, after the 32-bit address, and 2 for the measurements, after two single bytes.
    struct Case {
        const char *name;
        size_t offset;
        Bytes reply;
        std::function<uint32_t()> call;  // the caller's value after the call
    };
    uint8_t value = 0;
    uint16_t word = 0;
    uint32_t result32 = 0;
    const Case cases[] = {
        {"vrxDIOInputByte", 1, {0xA7}, [&] { vrxDIOInputByte(h, 0, &value); return value; }},
        {"vrxDIOInputBit", 1, {0x01}, [&] { vrxDIOInputBit(h, 0, 3, &value); return value; }},
        {"vrxKTB32DIOInputByte", 1, {0x6C}, [&] { vrxKTB32DIOInputByte(h, 0, &value); return value; }},
        {"vrxOptoInputByte", 1, {0x3E}, [&] { vrxOptoInputByte(h, 0, &value); return value; }},
        {"vrxOptoInputBit", 1, {0x01}, [&] { vrxOptoInputBit(h, 0, 2, &value); return value; }},
        {"vrxGetRelay", 1, {0x01}, [&] { vrxGetRelay(h, 4, &value); return value; }},
        {"vrxGetEEPROM", 4, {0xD2}, [&] { vrxGetEEPROM(h, 9, &value); return value; }},
        {"vrxTVRReadHoldRegister", 1, {0x34, 0x12}, [&] { vrxTVRReadHoldRegister(h, 2, &word); return word; }},
        {"vrxTVRMeasureFrequency", 2, le32(0x89ABCDEF),
         [&] { vrxTVRMeasureFrequency(h, 0, 1, &result32); return result32; }},
        {"vrxTVRMeasurePeriod", 2, le32(0x0BADF00D), [&] { vrxTVRMeasurePeriod(h, 1, &result32); return result32; }},
    };
    for (const Case &c : cases) {
        recorder.reply = c.reply;
        recorder.replyOffset = c.offset;
        uint32_t expected = 0;
        // Copied into a zeroed 32-bit value, so replies of one, two and four bytes compare alike:
        // on a little-endian machine 34 12 becomes 0x1234.
        std::memcpy(&expected, c.reply.data(), c.reply.size());
        // The recorder answers with kModuleResult, an error to the export, and the value has to
        // arrive all the same.
        EXPECT_EQ(c.call(), expected) << c.name << ": copied out also when the module fails";
    }
}

TEST_F(ExportBlocks, OpeningAndClosingReachTheModuleWithTheirBlocks) {
    VRXBOARDCONFIG config{};
    config.base_address = 0x3B0;
    config.irq = 6;
    config.io_range_length = 16;
    // A handle that no slot has, so the 1 expected below must have been written during the call.
    config.handle = 0x7777;
    // The first call is the opening, whose whole block is copied; the second is the free, which
    // has no block.
    recorder.copySizes = {sizeof config, 0};
    uint16_t second = 0;
    ASSERT_EQ(vrxInitBoard(kRecorderType, &config, &second), VRX_ERR_NONE);
    EXPECT_EQ(second, 1) << "the slot the module wrote into the block";
    ASSERT_EQ(recorder.calls.size(), 1u);
    // The codes for opening (2) and freeing (3) are written as numbers here too, so a change in
    // the header shows.
    EXPECT_EQ(recorder.calls[0].op, 2);
    EXPECT_EQ(recorder.calls[0].block, &config);
    // The caller left the type at zero and the recorder copied the block before it opened the
    // record, so the export itself must have set this byte.
    EXPECT_EQ(recorder.calls[0].bytes[0], kRecorderType) << "the type byte set before the call";
    ASSERT_EQ(vrxFreeBoard(second), VRX_ERR_NONE);
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[1].op, 3);
    EXPECT_EQ(recorder.calls[1].handle, second);
    EXPECT_EQ(recorder.calls[1].block, nullptr);
}

// A board whose record has no kernel block cannot be locked: the operation
// stops before its module runs.
TEST_F(ExportBlocks, ALockThatCannotBeTakenStopsTheOperation) {
    VRXBOARDCONFIG config{};
    config.base_address = 0x3C0;
    uint16_t handle = 0;
    ASSERT_EQ(vrxInitBoard(kUnregisteredType, &config, &handle), VRX_ERR_NONE);
    // underBoardLock has found the board and its module by now, but returns the lock's error
    // before it runs the module.
    EXPECT_EQ(vrxDIOOutputByte(handle, 0, 1), VRX_ERR_SOFTWARE);
    EXPECT_EQ(lastErrorMessage(), "MUTEX CREATION OR LOCKING OPERATION FAILED");
    VRXUSERINTPARAMS params{};
    // vrxUserInt reaches the module by a way of its own, vrxDispatchUserInt, so it is tried
    // separately; it takes the same lock.
    EXPECT_EQ(vrxUserInt(handle, &params, userFunction), VRX_ERR_SOFTWARE);
    EXPECT_EQ(recorder.unregisteredCalls, 0);
    EXPECT_EQ(vrxFreeBoard(handle), VRX_ERR_NONE) << "freeing takes no lock";
}

TEST_F(ExportBlocks, PortExportsMoveBytesAndWords) {
    WordPort device;
    // The ports lie outside the 16 that the recorder's board holds from 0x3A0.
    standIn().attach(device, 0x3E0, 2);
    uint8_t byte = 0;
    EXPECT_EQ(vrxInp(0x3E0, &byte), VRX_ERR_NONE);
    EXPECT_EQ(byte, 0x5D);
    uint16_t word = 0;
    EXPECT_EQ(vrxInpw(0x3E0, &word), VRX_ERR_NONE);
    EXPECT_EQ(word, 0xA110);
    uint16_t words[3] = {};
    // The single read above took 0xA110, so the three words of the block read start at 0xA111 and
    // end at 0xA113.
    EXPECT_EQ(vrxInpws(0x3E0, words, 3), VRX_ERR_NONE);
    EXPECT_EQ(words[0], 0xA111);
    EXPECT_EQ(words[2], 0xA113);
    EXPECT_EQ(vrxOutp(0x3E0, 0x42), VRX_ERR_NONE);
    EXPECT_EQ(vrxOutpw(0x3E0, 0xB0B1), VRX_ERR_NONE);
    const uint16_t out[3] = {0x0102, 0x0304, 0x0506};
    EXPECT_EQ(vrxOutpws(0x3E0, out, 3), VRX_ERR_NONE);
    EXPECT_EQ(device.bytesWritten, (std::vector<uint8_t>{0x42}));
    // The single word comes first, then the block in the order of the array; the byte written by
    // vrxOutp is not among them, so the widths stay apart on the bus.
    EXPECT_EQ(device.wordsWritten, (std::vector<uint16_t>{0xB0B1, 0x0102, 0x0304, 0x0506}));
    EXPECT_TRUE(recorder.calls.empty()) << "no dispatcher, no module";
    // The device is a local of this test, so it is detached before it goes out of scope.
    standIn().detach(device);
}

// Addresses 0 to 31 are the board's registers; from 32 on absolute ports,
// which need no open board.
TEST_F(ExportBlocks, RegisterAddressesBelow32AreTheBoardsAndAboveAbsolutePorts) {
    WordPort lastRegister, port32;
    lastRegister.byte = 0x31;
    port32.byte = 0x32;
    // The last register address, 31, is port 0x3A0 + 31 = 0x3BF. It lies beyond the 16 ports that
    // the board was opened with, so the split depends on the address alone and not on the board's
    // range.
    standIn().attach(lastRegister, 0x3A0 + 31, 1);
    standIn().attach(port32, 32, 1);
    uint8_t value = 0;
    ASSERT_EQ(vrxRegisterRead(h, 31, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0x31);
    // Address 32 means port 32 itself, although the call names an open board; added to the base it
    // would be 0x3C0, where neither device is attached.
    ASSERT_EQ(vrxRegisterRead(h, 32, &value), VRX_ERR_NONE);
    EXPECT_EQ(value, 0x32);
    ASSERT_EQ(vrxRegisterWrite(h, 31, 0xA1), VRX_ERR_NONE);
    ASSERT_EQ(vrxRegisterWrite(h, 32, 0xA2), VRX_ERR_NONE);
    EXPECT_EQ(lastRegister.bytesWritten, (std::vector<uint8_t>{0xA1}));
    EXPECT_EQ(port32.bytesWritten, (std::vector<uint8_t>{0xA2}));
    // Slot 9 is empty, so a register address has no base to start from and is refused, while the
    // absolute port in the next line is written all the same.
    EXPECT_EQ(vrxRegisterRead(9, 31, &value), VRX_ERR_BOARD_TYPE) << "no board in slot 9";
    EXPECT_EQ(vrxRegisterWrite(9, 32, 0xA3), VRX_ERR_NONE);
    EXPECT_EQ(port32.bytesWritten, (std::vector<uint8_t>{0xA2, 0xA3}));
    // Register access goes to the ports directly and never through the board's module.
    EXPECT_TRUE(recorder.calls.empty());
    standIn().detach(lastRegister);
    standIn().detach(port32);
}

}  // namespace
