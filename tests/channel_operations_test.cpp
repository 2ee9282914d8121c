// The channel and information operations against the server on 127.0.0.1,
// with TEST boards configured from board files.
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "lock_holder.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using zelm::testing::answer_of;
using zelm::testing::BoardServer;
using zelm::testing::Login;
using zelm::testing::operation_request;
using zelm::testing::settings;

// Writes one line for each kind and channel number, such as "AD0=PUBLIC", for numbers 0 to 31: 4
// kinds times 32 channels give 128 lines. A rule put here holds for the whole board, so the access
// rules don't get in the way of the tests of values and faults.
std::string all_channels(const std::string &rule) {
    std::string text;
    for (const char *kind : {"AD", "DA", "DIOIN", "DIOOUT"})
        for (int c = 0; c < 32; ++c) text += std::string(kind) + std::to_string(c) + "=" + rule + "\n";
    return text;
}

// The base address is read as hexadecimal without a prefix: the 300 here comes back as 768 in
// GetBoardInfo. The name comes back in upper case, as TEST1, and the board's lock file carries
// that form too.
const std::string kTestBoard = "name=Test1\ntype=VRX_TEST\nbaseaddress=300\n" + all_channels("PUBLIC");

std::string ints(std::initializer_list<int> values) {
    std::string items;
    for (int v : values) items += "<item>" + std::to_string(v) + "</item>";
    return items;
}

// The count in arrayType is taken from the list itself, so the two can't disagree: {1, 4096} is
// announced as xsd:int[2]. The tests of wrong lengths therefore vary the number of items against
// the channel range, not against the announced size.
std::string int_array(const std::string &name, std::initializer_list<int> values) {
    return "<" + name + " SOAP-ENC:arrayType=\"xsd:int[" + std::to_string(values.size()) + "]\">" + ints(values) +
           "</" + name + ">";
}

std::string range(int low, int high) {
    return "<low-channel>" + std::to_string(low) + "</low-channel><high-channel>" + std::to_string(high) +
           "</high-channel>";
}

// The value goes in as it is, without XML escaping, so nested elements may be passed but text with
// "<" or "&" would change the document. The int form below ends up here as well.
std::string member(const std::string &name, const std::string &value) { return "<" + name + ">" + value + "</" + name + ">"; }
std::string member(const std::string &name, int value) { return member(name, std::to_string(value)); }

// The settings under which most expected A/D values here are worked out: range 10, gain 1,
// bipolar.
const std::string kTen = settings(10, 1, "BIPOLAR");

// One request and the answer it must get. The members are ready XML in the order in which they are
// sent.
struct Exchange {
    std::string operation;
    std::string members;
    std::string answer;  // exact
};

// Builds the form in which call() and answer_of() give a success: the HTTP status, a space and the
// response element. Since tests compare whole strings, an extra or missing member in the answer
// fails them.
std::string ok(const std::string &operation, const std::string &content) {
    return "200 <ns1:" + operation + "Response>" + content + "</ns1:" + operation + "Response>";
}
std::string value(const std::string &operation, int v) { return ok(operation, member("value", v)); }
// The answer of the operations that write: they carry back a status of 0 and not the value
// written.
std::string status(const std::string &operation) { return ok(operation, member("status", 0)); }
std::string values(const std::string &operation, std::initializer_list<int> v) {
    return ok(operation, int_array("values", v));
}
// Both kinds of fault travel with HTTP status 500 and differ in the fault code. Client goes with
// requests that the service refuses itself, Server with those that the driver refuses.
std::string client(const std::string &text) { return "500 SOAP-ENV:Client " + text; }
std::string server(const std::string &text) { return "500 SOAP-ENV:Server " + text; }

class Operations : public BoardServer {
protected:
    // GoogleTest makes a new fixture for each test, so each one starts its own server with this
    // single board, and the tables below can count on outputs that still read 0.
    void SetUp() override { start({{"test1", kTestBoard}}); }

    // Sends the exchanges strictly in order, which matters because later rows read what earlier
    // rows wrote. A mismatch doesn't stop the table, so one failed write can show up again in the
    // rows that read it back.
    void run(const std::vector<Exchange> &exchanges, const std::string &board = "Test1") {
        for (const Exchange &e : exchanges)
            EXPECT_EQ(call(board, e.operation, e.members), e.answer) << e.operation << " " << e.members;
    }
};

// The analog numbers fit a fraction of 32767 cut towards zero: -0.75 gives -24575 and -0.25 gives
// -8191. A D/A value v looped back fits (v - 2048) / 2048 of 32767: 2048 reads 0, 4095 reads 32751
// and 1024 reads -16383. D/A channel 2 appears on A/D channel 6 and D/A channel 3 on channel 7.
// Polarity is taken in any letter case.
TEST_F(Operations, ValuesThatTheTestBoardDefines) {
    // The digital rows build on each other. Writing 5 sets bits 0 and 2, so A/D channels 12 to 15
    // read high, low, high, low. Setting bit 3 makes 13, and clearing bit 0 makes 12.
    // DIOReadbackBit gives the bit's mask, 8 for bit 3, while DIOInputBit gives 1. The last row
    // shows that a repeated scan returns its samples scan by scan: channels 8, 9, 8, 9 for a count
    // of 4.
    run({
        {"ADSample", member("channel", 8) + kTen, value("ADSample", -24575)},
        {"ADSample", member("channel", 16) + kTen, value("ADSample", -32)},
        {"ADSample", member("channel", 17) + settings(10, 1, "bipolar"), value("ADSample", 32)},
        {"ADSample", member("channel", 8) + settings(5, 1, "BIPOLAR"), value("ADSample", -16383)},
        {"ADSample", member("channel", 9) + settings(5, 2, "BIPOLAR"), value("ADSample", -16383)},
        {"ADSample", member("channel", 8) + settings(10, 1, "UNIPOLAR"), value("ADSample", 0)},
        {"ADSample", member("channel", 11) + settings(10, 1, "Unipolar"), value("ADSample", 24575)},
        {"ADScan", range(8, 11) + kTen, values("ADScan", {-24575, -8191, 8191, 24575})},
        {"ADScan", range(16, 16) + kTen, values("ADScan", {-32})},
        // D/A written, read back, and looped back to A/D channels 4 to 7.
        {"DAReadback", member("channel", 2), value("DAReadback", 0)},
        {"DAConvert", member("channel", 2) + member("value", 2048), status("DAConvert")},
        {"DAReadback", member("channel", 2), value("DAReadback", 2048)},
        {"ADSample", member("channel", 6) + kTen, value("ADSample", 0)},
        {"DAConvertScan", range(2, 3) + int_array("values", {4095, 1024}), status("DAConvertScan")},
        {"DAReadbackScan", range(0, 3), values("DAReadbackScan", {0, 0, 4095, 1024})},
        {"ADScan", range(6, 7) + kTen, values("ADScan", {32751, -16383})},
        // Digital bytes and bits: port 1 reads port 0, port 2 reads 0x44 for bit 2.
        {"DIOOutputByte", member("channel", 0) + member("value", 5), status("DIOOutputByte")},
        {"DIOInputByte", member("channel", 1), value("DIOInputByte", 5)},
        {"ADScan", range(12, 15) + kTen, values("ADScan", {16383, -16383, 16383, -16383})},
        {"DIOReadbackByte", member("channel", 0), value("DIOReadbackByte", 5)},
        {"DIOOutputBit", member("channel", 0) + member("bit", 3) + member("value", 1), status("DIOOutputBit")},
        {"DIOReadbackByte", member("channel", 0), value("DIOReadbackByte", 13)},
        {"DIOReadbackBit", member("channel", 0) + member("bit", 3), value("DIOReadbackBit", 8)},
        {"DIOReadbackBit", member("channel", 0) + member("bit", 1), value("DIOReadbackBit", 0)},
        {"DIOInputBit", member("channel", 1) + member("bit", 3), value("DIOInputBit", 1)},
        {"DIOOutputBit", member("channel", 0) + member("bit", 0) + member("value", 0), status("DIOOutputBit")},
        {"DIOInputByte", member("channel", 1), value("DIOInputByte", 12)},
        {"DIOOutputByte", member("channel", 2) + member("value", 4), status("DIOOutputByte")},
        {"DIOInputByte", member("channel", 2), value("DIOInputByte", 0x44)},
        {"DIOInputBit", member("channel", 2) + member("bit", 6), value("DIOInputBit", 1)},
        {"ADSampleMulti", member("channel", 8) + member("count", 3) + member("hz", "1000") + kTen,
         values("ADSampleMulti", {-24575, -24575, -24575})},
        {"ADScanMulti", range(8, 9) + member("count", 4) + member("hz", "1000") + kTen,
         values("ADScanMulti", {-24575, -8191, -24575, -8191})},
    });
}

// Several rows break more than one rule at once, and the fault they expect shows which check comes
// first. For the A/D operations that is missing settings, missing polarity, channels, count, rate,
// the multiple of the scan size, and last the driver. Moving a check in the server changes these
// answers even when each check still works.
TEST_F(Operations, ParameterFaultsInTheOrderOfTheChecks) {
    const std::string channel = "Invalid parameter: CHANNEL out of range";
    const std::string low = "Invalid parameter: LOWCHANNEL out of range";
    const std::string high = "Invalid parameter: HIGHCHANNEL out of range";
    const std::string value_fault = "Invalid parameter: VALUE out of range";
    const std::string values_fault = "Invalid parameter: VALUES out of range";
    const std::string bit = "Invalid parameter: BIT out of range";
    const std::string count = "Invalid parameter: COUNT out of range";
    const std::string hz = "Invalid parameter: HZ out of range";
    // Expected when the request has no settings element at all. It comes before the channel check:
    // channel 32 without settings gets this fault and not the one for CHANNEL.
    const std::string settings_fault = "Invalid parameter: SETTINGS out of range";
    const std::string polarity = "Invalid parameter: SETTINGS.POLARITY out of range";
    // Settings that are present but lack the polarity. That is a different case from an unknown
    // word such as SIDEWAYS, which passes the service's checks and is refused by the driver.
    const std::string no_polarity = "<settings><range>10</range><gain>1</gain></settings>";
    // Expected where the service's own limits are met but the driver refuses: a gain of 3, a range
    // of 7, D/A channel 4 or digital port 6.
    const std::string driver = "Driver error: INVALID PARAMETER";
    // A low channel above the high one is reported as LOWCHANNEL, as in 5 to 3, while 3 to 40 is
    // reported as HIGHCHANNEL. A count of 10 over channels 0 to 2 fails because 10 isn't a
    // multiple of 3, but a rate of 0 is reported before that. In DAConvertScan a missing array or
    // one of the wrong length is a fault of VALUES, and a single number outside 0 to 4095 is a
    // fault of VALUE. DIOOutputBit looks at the value before the bit.
    run({
        {"ADSample", member("channel", 32), client(settings_fault)},
        {"ADSample", member("channel", 32) + no_polarity, client(polarity)},
        {"ADSample", member("channel", 32) + kTen, client(channel)},
        {"ADSample", member("channel", -1) + kTen, client(channel)},
        {"ADSample", member("channel", 0) + settings(10, 3, "BIPOLAR"), server(driver)},
        {"ADSample", member("channel", 0) + settings(7, 1, "BIPOLAR"), server(driver)},
        {"ADSample", member("channel", 0) + settings(10, 1, "SIDEWAYS"), server(driver)},
        {"ADScan", range(5, 3), client(settings_fault)},
        {"ADScan", range(5, 3) + kTen, client(low)},
        {"ADScan", range(-1, 3) + kTen, client(low)},
        {"ADScan", range(3, 40) + kTen, client(high)},
        {"ADSampleMulti", member("channel", 32) + member("count", 0) + member("hz", "0") + kTen, client(channel)},
        {"ADSampleMulti", member("channel", 0) + member("count", 0) + member("hz", "0") + kTen, client(count)},
        {"ADSampleMulti", member("channel", 0) + member("count", 100001) + member("hz", "10") + kTen, client(count)},
        {"ADSampleMulti", member("channel", 0) + member("count", 1) + member("hz", "0.5") + kTen, client(hz)},
        {"ADSampleMulti", member("channel", 0) + member("count", 1) + member("hz", "1000.5") + kTen, client(hz)},
        {"ADSampleMulti", member("channel", 0) + member("count", 1) + member("hz", "NaN") + kTen, client(hz)},
        {"ADSampleMulti", member("channel", 0) + member("count", 1) + member("hz", "1") + settings(10, 3, "BIPOLAR"),
         server(driver)},
        {"ADScanMulti", range(0, 2) + member("count", 0) + member("hz", "10") + kTen, client(count)},
        {"ADScanMulti", range(0, 2) + member("count", 10) + member("hz", "0") + kTen, client(hz)},
        {"ADScanMulti", range(0, 2) + member("count", 10) + member("hz", "10") + kTen,
         client("lnvalid parameter: Count samples not a multiple of scan size")},
        {"ADScanMulti", range(3, 2) + member("count", 10) + member("hz", "10") + kTen, client(low)},
        {"DAConvert", member("channel", 32) + member("value", 5000), client(channel)},
        {"DAConvert", member("channel", 0) + member("value", 4096), client(value_fault)},
        {"DAConvert", member("channel", 0) + member("value", -1), client(value_fault)},
        {"DAConvert", member("channel", 4) + member("value", 1), server(driver)},
        {"DAConvertScan", range(3, 2), client(low)},
        {"DAConvertScan", range(2, 3), client(values_fault)},
        {"DAConvertScan", range(2, 3) + int_array("values", {1, 2, 3}), client(values_fault)},
        {"DAConvertScan", range(2, 3) + int_array("values", {1, 4096}), client(value_fault)},
        {"DAConvertScan", range(2, 3) + int_array("values", {-1, 0}), client(value_fault)},
        // The driver's scan reaches channels 0 to 15 only.
        {"DAConvertScan", range(15, 16) + int_array("values", {1, 2}), client(high)},
        {"DAReadback", member("channel", 32), client(channel)},
        {"DAReadbackScan", range(4, 3), client(low)},
        {"DAReadbackScan", range(0, 32), client(high)},
        {"DIOInputByte", member("channel", -1), client(channel)},
        {"DIOInputByte", member("channel", 6), server(driver)},
        {"DIOInputBit", member("channel", 32) + member("bit", 8), client(channel)},
        {"DIOInputBit", member("channel", 0) + member("bit", 8), client(bit)},
        {"DIOOutputByte", member("channel", 0) + member("value", 256), client(value_fault)},
        {"DIOOutputByte", member("channel", 0) + member("value", -1), client(value_fault)},
        {"DIOOutputBit", member("channel", 0) + member("bit", 9) + member("value", 2), client(value_fault)},
        {"DIOOutputBit", member("channel", 0) + member("bit", 9) + member("value", 1), client(bit)},
        {"DIOReadbackByte", member("channel", 32), client(channel)},
        {"DIOReadbackBit", member("channel", 0) + member("bit", -1), client(bit)},
    });
    // The row with {1, 4096} is the telling one: its first value is valid, yet channel 2 must
    // still read 0. So the whole array has to be checked before anything is written.
    EXPECT_EQ(call("Test1", "DAReadbackScan", range(0, 3)), values("DAReadbackScan", {0, 0, 0, 0}))
        << "no refused write reached the caches";
}

// The driver's fault text for refused A/D settings is fixed; its detail says
// which field was refused and what it takes.
TEST_F(Operations, RefusedAdSettingsAreNamedInTheFaultDetail) {
    // The last case has a bad range, gain and polarity together and expects just the range to be
    // named, so the detail reports one field and the range comes first.
    const struct {
        std::string settings, detail;
    } cases[] = {
        {settings(0, 1, "BIPOLAR"), "settings.range refused; valid: 5 or 10"},
        {settings(5, 3, "UNIPOLAR"), "settings.gain refused; valid: 1, 2, 4 or 8"},
        {settings(10, 1, "SIDEWAYS"), "settings.polarity refused; valid: BIPOLAR or UNIPOLAR"},
        {settings(7, 3, "SIDEWAYS"), "settings.range refused; valid: 5 or 10"},
    };
    for (const auto &c : cases) {
        // The other members are valid for both operations: two samples over channels 0 and 1 make
        // one whole scan, and 1000 is an accepted rate. That leaves the settings as the thing to
        // refuse, for a single sample and for a paced scan alike.
        for (const auto &[operation, members] : {std::pair{"ADSample", member("channel", 0)},
                                                 std::pair{"ADScanMulti", range(0, 1) + member("count", 2) +
                                                                              member("hz", "1000")}}) {
            SCOPED_TRACE(std::string(operation) + " " + c.settings);
            // Goes to the connection directly and not through call(), because the detail has to be
            // looked up in the raw body. The short form from answer_of() is compared as well, to
            // hold the fault text fixed.
            const HttpResponse response =
                connect()->exchange(operation_request(operation, members + c.settings, "zelm/soap/Test1"));
            EXPECT_EQ(answer_of(response), server("Driver error: INVALID PARAMETER"));
            EXPECT_NE(response.body.find("<detail>" + c.detail + "</detail>"), std::string::npos) << response.body;
        }
    }
}

// The requests carry no members, so this also fixes that the board is looked up before parameters
// are checked; otherwise ADSample would answer with its fault for missing settings. "Test1/" shows
// that a trailing slash isn't dropped from the name.
TEST_F(Operations, UnknownBoards) {
    const std::string unknown = client("Invalid board in service request: Board unknown or not specified");
    for (const std::string board : {"Test2", "", "Test1/"}) {
        for (const char *operation : {"ADSample", "ADScan", "ADSampleMulti", "ADScanMulti", "DAConvert",
                                      "DAConvertScan", "DAReadback", "DAReadbackScan", "DIOInputByte", "DIOInputBit",
                                      "DIOOutputByte", "DIOOutputBit", "DIOReadbackByte", "DIOReadbackBit",
                                      "GetChannelInfo"})
            EXPECT_EQ(call(board, operation), unknown) << operation << " on '" << board << "'";
    }
    EXPECT_EQ(call("test1", "DAReadback", member("channel", 0)), value("DAReadback", 0)) << "names in any case";
    // Ping doesn't depend on a board, so an unknown name in the path does it no harm.
    EXPECT_EQ(call("nothing", "Ping"), ok("Ping", member("result", 0)));
}

// The least time is the number of samples, or of scans, divided by the rate. 4 samples at 20 Hz
// take 200 ms, and 2 at 3 Hz take 666.7 ms, written as 666. Each sample counts for a full period,
// so 4 samples last four periods and not three.
TEST_F(Operations, RepeatedSamplesArePaced) {
    struct Case {
        std::string operation, members;
        std::chrono::milliseconds at_least;
    };
    const Case cases[] = {
        {"ADSampleMulti", member("channel", 8) + member("count", 4) + member("hz", "20") + kTen, 200ms},
        {"ADSampleMulti", member("channel", 8) + member("count", 2) + member("hz", "3") + kTen, 666ms},
        // The rate counts scans: three scans of three channels at 10 Hz.
        {"ADScanMulti", range(8, 10) + member("count", 9) + member("hz", "10") + kTen, 300ms},
    };
    for (const Case &c : cases) {
        // A steady clock, because a change of the system time during the call would distort the
        // difference.
        const auto begin = std::chrono::steady_clock::now();
        const std::string answer = call("Test1", c.operation, c.members);
        // Checked from below only. A busy machine may make a call longer, so an upper limit would
        // fail without a fault in the pacing.
        EXPECT_GE(std::chrono::steady_clock::now() - begin, c.at_least) << c.operation << " " << c.members;
        // rfind with position 0 looks at the start of the answer only, so this asks whether it
        // begins with "200 ". Without it a slow fault would pass as a paced success.
        EXPECT_EQ(answer.rfind("200 ", 0), 0u) << answer;
    }
}

TEST_F(Operations, BoardInformation) {
    EXPECT_EQ(call("", "GetBoardInfo"),
              ok("GetBoardInfo", "<boards SOAP-ENC:arrayType=\"ns1:Board[1]\"><item><board>TEST1</board>"
                                 "<boardtype>TEST</boardtype><baseaddress>768</baseaddress></item></boards>"));
}

// Has no start of its own, unlike Operations: the tests below differ in their board files, so each
// starts the server itself.
class Information : public BoardServer {};

// Channels that the file doesn't name are left out, so five entries remain. They come by kind (AD,
// DA, DIOIN, DIOOUT) and then by number, although the file gives AD3 last. USERS and GROUPS are
// both shown as LOGIN, without the names of users or groups, and the rule "public" is taken in
// lower case.
TEST_F(Information, BoardsInOrderAndServedChannelsWithTheirRules) {
    start({{"a", "name=first\ntype=VRX_TEST\nbaseaddress=0x200\nAD0=USERS alice\nDA31=PUBLIC\n"
                 "DIOIN2=GROUPS staff\nDIOOUT5=LOGIN\nAD3=public\n"},
           {"b", kTestBoard}});
    auto channel = [](int number, const std::string &type, const std::string &security) {
        return "<item><channel>" + std::to_string(number) + "</channel><type>" + type + "</type><security>" + security +
               "</security></item>";
    };
    EXPECT_EQ(call("First", "GetChannelInfo"),
              ok("GetChannelInfo", "<channels SOAP-ENC:arrayType=\"ns1:Channel[5]\">" + channel(0, "AD", "LOGIN") +
                                       channel(3, "AD", "PUBLIC") + channel(31, "DA", "PUBLIC") +
                                       channel(2, "DIOIN", "LOGIN") + channel(5, "DIOOUT", "LOGIN") + "</channels>"));
    // The first board's address has a 0x prefix and the second's has none, yet both are read as
    // hexadecimal: 0x200 gives 512 and 300 gives 768.
    EXPECT_EQ(call("", "GetBoardInfo"),
              ok("GetBoardInfo", "<boards SOAP-ENC:arrayType=\"ns1:Board[2]\">"
                                 "<item><board>FIRST</board><boardtype>TEST</boardtype><baseaddress>512</baseaddress></item>"
                                 "<item><board>TEST1</board><boardtype>TEST</boardtype><baseaddress>768</baseaddress></item>"
                                 "</boards>"));
}

// Calls the start function directly because here a failed start is the expected result. Each
// message must be logged exactly once.
TEST_F(Information, StartFailsWithoutABoard) {
    EXPECT_FALSE(zelm::testing::start_board_server(dir, port, {}));
    EXPECT_EQ(count_log_lines("No board configuration files found"), 1);
    EXPECT_EQ(count_log_lines("Server was not started successfully"), 1);
}

TEST_F(Information, StartFailsWithALockDirectoryThatOthersMayWrite) {
    const fs::path locks = fs::path(::testing::TempDir()) / "zelm_shared_locks";
    fs::create_directories(locks);
    // Sets the mode explicitly, since the umask could remove the group's write permission from a
    // newly created directory. This replaces the whole mode, so a directory left by an earlier run
    // ends up the same.
    fs::permissions(locks, fs::perms::owner_all | fs::perms::group_write);
    ::setenv("ZELM_LOCK_DIR", locks.c_str(), 1);
    EXPECT_FALSE(zelm::testing::start_board_server(dir, port, {{"a", kTestBoard}}, "", "", false));
    EXPECT_EQ(count_log_lines("Unable to create the I/O lock of board TEST1: lock directory " + locks.string() +
                              " may be written by another user"),
              1);
    EXPECT_EQ(count_log_lines("Server was not started successfully"), 1);
}

// The longest board name a board file gives (its line holds 255 characters
// with the key): its lock file's name must still fit, and requests reach the
// board by it.
TEST_F(Information, TheLongestBoardNameStartsAndServes) {
    // "name=" takes 5 characters and the name 250, which makes the 255 of the line. A name cut
    // short anywhere would lose the closing 1 and no longer match.
    const std::string name = std::string(249, 'L') + "1";
    start({{"a", "name=" + name + "\ntype=VRX_TEST\nbaseaddress=300\n" + all_channels("PUBLIC")}});
    EXPECT_EQ(call(name, "DAConvert", member("channel", 2) + member("value", 99)), status("DAConvert"));
    EXPECT_EQ(call(name, "DAReadback", member("channel", 2)), value("DAReadback", 99));
}

// The board lock keeps each request's settings with its sample: two clients
// at different gains on one channel always get their own gain's value.
TEST_F(Operations, TwoClientsAtDifferentGainsGetTheirOwnValues) {
    // Each call opens its own connection, so the two clients don't share one. Wrong answers are
    // counted and returned, which gives one check per client in place of up to a hundred failure
    // messages.
    auto sampler = [this](int gain, int expected) {
        auto connection = connect();
        const std::string request =
            operation_request("ADSample", member("channel", 9) + settings(10, gain, "BIPOLAR"), "zelm/soap/Test1");
        int wrong = 0;
        for (int i = 0; i < 100; ++i)  // one keep-alive connection's budget
            if (answer_of(connection->exchange(request)) != value("ADSample", expected)) ++wrong;
        return wrong;
    };
    // launch::async is needed for real overlap: a deferred call would run inside get(), one client
    // after the other, and the lock would never be contested. Doubling the gain doubles the
    // reading, -8191 to -16383, so a mixed-up setting is plain to see.
    auto one = std::async(std::launch::async, sampler, 1, -8191);
    auto two = std::async(std::launch::async, sampler, 2, -16383);
    EXPECT_EQ(one.get(), 0);
    EXPECT_EQ(two.get(), 0);
}

TEST_F(Operations, AnotherProcessHoldingTheBoardLockMakesDAConvertWait) {
    // The path must match the file the server locks: the scratch lock directory, a fixed prefix
    // and the board's name in upper case.
    zelm::testing::LockHolder holder((dir / "locks" / "ZELM_IPC_MUTEX_TEST1").string());
    // An ASSERT, because without the lock in hand nothing below would mean anything.
    ASSERT_TRUE(holder.holding());
    auto convert = std::async(std::launch::async,
                              [this] { return call("Test1", "DAConvert", member("channel", 1) + member("value", 77)); });
    // Has to come before the look at the future. Until someone is seen waiting for the lock, an
    // unfinished call could just mean that its thread hasn't got going yet.
    EXPECT_TRUE(holder.someone_waits());
    EXPECT_EQ(convert.wait_for(0s), std::future_status::timeout);
    // Must come before get(), which would otherwise wait for a request that is itself waiting for
    // this lock.
    holder.release();
    EXPECT_EQ(convert.get(), status("DAConvert"));
    // Shows that the delayed write was carried out after the wait and not just answered.
    EXPECT_EQ(call("Test1", "DAReadback", member("channel", 1)), value("DAReadback", 77));
}

}  // namespace
