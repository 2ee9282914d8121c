/*
 * Gives alarm tests a complete server in their own process: a board with access rules, a driven
 * clock, a loopback server and SOAP clients that call it. SetUp writes the files and points the
 * global settings at them before the server starts; TearDown ends the alarms while all they use
 * still exists. The register helpers return either the new alarm's id or a text starting with
 * "fault: ", so a test can compare one string.
 */
#include "alarm_fixture.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "alarm_peers.h"
#include "boards.h"
#include "settings.h"
#include "threads.h"

namespace zelm::testing {

AlarmLog &alarm_log() {
    static AlarmLog log;
    return log;
}

namespace {

// A plain table of captureless lambdas: they can hold no state, so lines reach the test through
// the static alarm_log().
const LogWindow alarm_window = {
    [](const char *line) { alarm_log().add(line); },
    [] { return false; },
};

constexpr std::time_t START = 1700000000;

}  // namespace

void AlarmFixture::SetUp() {
    CoreFixture::SetUp();
    alarm_log().clear();
    log_window = &alarm_window;
    strcpy(cfg_hostname, "zelm.test");
    cfg_port = 8444;
    alarm_file = (root / "alarms.log").string();
    snprintf(cfg_logfile, sizeof cfg_logfile, "%s", alarm_file.c_str());
    snprintf(cfg_passwordfile, sizeof cfg_passwordfile, "%s",
             write("passwd", "alice:secret\n").c_str());
    fs::create_directories(root / "boards");
    write("boards/tb",
          "name=tb\ntype=VRX_TEST\nbaseaddress=300\n"
          "AD0=LOGIN\nDA0=LOGIN\nDIOIN0=PUBLIC\nDIOOUT0=PUBLIC\n" +
              [] {
                  // Channel 0 has its rules above, so the loop starts at 1: "AD1=PUBLIC" to
                  // "AD31=PUBLIC", and likewise for the other three kinds, 124 lines in all. Only
                  // AD0 and DA0 ask for a login.
                  std::string rules;
                  for (const char *kind : {"AD", "DA", "DIOIN", "DIOOUT"})
                      for (int c = 1; c < 32; ++c) rules += std::string(kind) + std::to_string(c) + "=PUBLIC\n";
                  return rules;
              }());
    // A failed ASSERT returns from SetUp at once, so no server starts without its board and
    // mutexes.
    ASSERT_EQ(load_boards((root / "boards").c_str()), 0);
    ASSERT_EQ(create_board_mutexes(), 0);
    alarm_table_init();
    gmtime_lock_init();
    alarm_clock_drive(START);
    // The limits are global: they are reset first, so that what an earlier test changed does not
    // carry over.
    alarm_peer_limits = AlarmPeerLimits{};
    alarm_peer_limits.recv_timeout = 1;
    server = std::make_unique<LoopbackServer>();
}

void AlarmFixture::TearDown() {
    // Watchers still running are cancelled and waited for, so that none
    // outlives the board it reads.
    for (const AlarmSnapshot &a : alarm_list()) alarm_cancel(a.id.c_str());
    // EXPECT rather than ASSERT, so that the clean-up below still runs when an alarm fails to end.
    EXPECT_TRUE(all_ended());
    alarm_clock_release();
    server.reset();
    for (struct soap *ctx : clients) {
        // gSOAP's order: the objects and data a context manages go before the context itself.
        soap_destroy(ctx);
        soap_end(ctx);
        soap_free(ctx);
    }
    log_window = nullptr;
    CoreFixture::TearDown();
}

bool AlarmFixture::all_ended() { return alarm_table_wait_empty(WAIT_MS); }

// The context keeps the two pointers, not copies, so the strings must outlive its calls. TearDown
// frees the context; callers must not.
struct soap *AlarmFixture::client(const char *user, const char *password) {
    struct soap *ctx = soap_new();
    ctx->userid = user;
    ctx->passwd = password;
    clients.push_back(ctx);
    return ctx;
}

std::string AlarmFixture::endpoint(const char *board) const {
    return "http://127.0.0.1:" + std::to_string(server->port()) + "/zelm/soap/" + board;
}

// The result is copied into a string, so it stays valid after the context that owns the id or
// fault text is freed. A successful call without an id gives "".
std::string fault_or(struct soap *ctx, int error, const char *value) {
    if (error == SOAP_OK) return value ? value : "";
    const char **text = soap_faultstring(ctx);
    return std::string("fault: ") + (text && *text ? *text : "none");
}

std::string AlarmFixture::register_da(int channel, ns1__AlarmSettings *alarm, struct soap *ctx) {
    if (!ctx) ctx = client();
    char *id = nullptr;
    int error = soap_call_ns1__AlarmDAOnChange(ctx, endpoint().c_str(), nullptr, channel, alarm, &id);
    return fault_or(ctx, error, id);
}

std::string AlarmFixture::register_ad(int channel, int low, int high, ns1__ADSettings *settings,
                                      ns1__AlarmSettings *alarm) {
    struct soap *ctx = client();
    char *id = nullptr;
    int error =
        soap_call_ns1__AlarmADOutOfRange(ctx, endpoint().c_str(), nullptr, channel, low, high, settings, alarm, &id);
    return fault_or(ctx, error, id);
}

std::string AlarmFixture::register_dio(bool input, int channel, int bit, ns1__AlarmSettings *alarm) {
    struct soap *ctx = client();
    char *id = nullptr;
    int error = input ? soap_call_ns1__AlarmDIOInOnChange(ctx, endpoint().c_str(), nullptr, channel, bit, alarm, &id)
                      : soap_call_ns1__AlarmDIOOutOnChange(ctx, endpoint().c_str(), nullptr, channel, bit, alarm, &id);
    return fault_or(ctx, error, id);
}

// A failed ASSERT leaves only this helper; the calling test goes on.
void AlarmFixture::da_convert(int channel, int code) {
    int status = -1;
    ASSERT_EQ(soap_call_ns1__DAConvert(client(), endpoint().c_str(), nullptr, channel, code, &status), SOAP_OK);
}

void AlarmFixture::dio_output_bit(int port, int bit, int value) {
    int status = -1;
    ASSERT_EQ(soap_call_ns1__DIOOutputBit(client(), endpoint().c_str(), nullptr, port, bit, value, &status), SOAP_OK);
}

std::string AlarmFixture::alarm_lines() {
    std::ifstream file(alarm_file);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace zelm::testing
