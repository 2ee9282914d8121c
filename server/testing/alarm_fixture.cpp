/*
 * Gives alarm tests a complete server in one process: a board named tb, a password file, a driven
 * clock and a loopback server that the helpers call over real SOAP. SetUp fills global settings
 * and tables before it creates the server, and TearDown undoes this in an order that lets running
 * watchers end first. CallbackListener is the other side, a php child process that takes
 * notifications; it and the tests exchange data through files in its directory.
 */
#include "alarm_fixture.h"

#include <csignal>
#include <cstring>
#include <poll.h>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <sstream>

#include "alarm_peers.h"
#include "boards.h"
#include "settings.h"
#include "threads.h"

namespace zelm::testing {

// One log shared by the whole test program, created on first use; SetUp clears it so that no test
// sees lines of an earlier one.
AlarmLog &alarm_log() {
    static AlarmLog log;
    return log;
}

namespace {

const LogWindow alarm_window = {
    [](const std::vector<std::string> &lines) {
        for (const std::string &line : lines) alarm_log().add(line.c_str());
    },
    nullptr,
    nullptr,
};

// A fixed start for the driven clock, so that alarm times do not depend on when the test runs.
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
                  std::string rules;
                  // Opens channels 1 to 31 of all four kinds, 124 lines in all. With the lines
                  // above, only AD0 and DA0 ask for a login, so most tests need no credentials.
                  for (const char *kind : {"AD", "DA", "DIOIN", "DIOOUT"})
                      for (int c = 1; c < 32; ++c) rules += std::string(kind) + std::to_string(c) + "=PUBLIC\n";
                  return rules;
              }());
    // A failed ASSERT leaves SetUp at once, before the server exists; TearDown still runs and
    // copes with the empty pointer.
    ASSERT_EQ(load_boards((root / "boards").c_str()), 0);
    ASSERT_EQ(create_board_mutexes(), 0);
    alarm_table_init();
    gmtime_lock_init();
    alarm_clock_drive(START);
    // The limits are global, so they return to their defaults before the one change, whatever an
    // earlier test set.
    alarm_peer_limits = AlarmPeerLimits{};
    alarm_peer_limits.recv_timeout = 1;
    server = std::make_unique<LoopbackServer>();
}

void AlarmFixture::TearDown() {
    // Watchers still running are cancelled and waited for, so that none
    // outlives the board it reads.
    for (const AlarmSnapshot &a : alarm_list()) alarm_cancel(a.id.c_str());
    // EXPECT rather than ASSERT: the clean-up below must go on even when a watcher fails to end in
    // time.
    EXPECT_TRUE(all_ended());
    alarm_clock_release();
    server.reset();
    for (struct soap *ctx : clients) {
        // The order matters: managed objects first, then the context's other data, and the context
        // itself last.
        soap_destroy(ctx);
        soap_end(ctx);
        soap_free(ctx);
    }
    log_window = nullptr;
    CoreFixture::TearDown();
}

bool AlarmFixture::all_ended() { return alarm_table_wait_empty(WAIT_MS); }

// The context keeps the two pointers, not copies, so the texts must outlive its calls. It stays in
// clients until TearDown frees it.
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

// Folds both outcomes into one string that a test can compare: the value on success, or for
// example "fault: Permission denied: Access to channel is denied". An error without a text gives
// "fault: none".
std::string fault_or(struct soap *ctx, int error, const char *value) {
    if (error == SOAP_OK) return value ? value : "";
    const char **text = soap_faultstring(ctx);
    return std::string("fault: ") + (text && *text ? *text : "none");
}

// The id lives in the context's memory; the returned string is a copy and outlasts it.
std::string AlarmFixture::register_da(int channel, ns1__AlarmSettings *alarm, struct soap *ctx) {
    if (!ctx) ctx = client();
    char *id = nullptr;
    int error = soap_call_ns1__AlarmDAOnChange(ctx, endpoint().c_str(), nullptr, channel, alarm, &id);
    return fault_or(ctx, error, id);
}

std::string AlarmFixture::register_ad(int channel, int low, int high, ns1__ADSettings *settings,
                                      ns1__AlarmSettings *alarm, struct soap *ctx) {
    if (!ctx) ctx = client();
    char *id = nullptr;
    int error =
        soap_call_ns1__AlarmADOutOfRange(ctx, endpoint().c_str(), nullptr, channel, low, high, settings, alarm, &id);
    return fault_or(ctx, error, id);
}

std::string AlarmFixture::register_dio(bool input, int channel, int bit, ns1__AlarmSettings *alarm,
                                       struct soap *ctx) {
    if (!ctx) ctx = client();
    char *id = nullptr;
    int error = input ? soap_call_ns1__AlarmDIOInOnChange(ctx, endpoint().c_str(), nullptr, channel, bit, alarm, &id)
                      : soap_call_ns1__AlarmDIOOutOnChange(ctx, endpoint().c_str(), nullptr, channel, bit, alarm, &id);
    return fault_or(ctx, error, id);
}

// A failed ASSERT leaves only this helper; the calling test runs on.
void AlarmFixture::da_convert(int channel, int code) {
    int status = -1;
    ASSERT_EQ(soap_call_ns1__DAConvert(client(), endpoint().c_str(), nullptr, channel, code, &status), SOAP_OK);
}

void AlarmFixture::dio_output_bit(int port, int bit, int value) {
    int status = -1;
    ASSERT_EQ(soap_call_ns1__DIOOutputBit(client(), endpoint().c_str(), nullptr, port, bit, value, &status), SOAP_OK);
}

// Reads the file afresh on each call; a file that does not exist yet gives an empty string.
std::string AlarmFixture::alarm_lines() {
    std::ifstream file(alarm_file);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

CallbackListener::CallbackListener(const std::filesystem::path &dir) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    // Written before the fork, so the script finds an answer from its first request on.
    answer("0");
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        // A group of its own, so that its workers end with it.
        setpgid(0, 0);
        dup2(pipe_ends[1], STDERR_FILENO);
        dup2(pipe_ends[1], STDOUT_FILENO);
        close(pipe_ends[0]);
        setenv("ZELM_CALLBACK_DIR", dir_.c_str(), 1);
        setenv("ZELM_WSDL", ZELM_WSDL_FILE, 1);
        // A silent answer must not hold up the next attempt.
        setenv("PHP_CLI_SERVER_WORKERS", "4", 1);
        // Port 0 lets the system pick a free port, which the parent reads from the output below.
        execlp("php", "php", "-S", "127.0.0.1:0", ZELM_CALLBACK_SCRIPT, static_cast<char *>(nullptr));
        // Reached only when php cannot be started. _exit skips the exit handlers and buffers
        // inherited from the test program; the parent then sees the pipe end.
        _exit(127);
    }
    // Set by parent and child alike, so the group exists whichever runs first; the destructor
    // signals the whole group.
    setpgid(pid_, pid_);
    // While the parent held this end open, reading would never reach the end of the output, and
    // the drain thread could not be joined.
    close(pipe_ends[1]);
    output_ = pipe_ends[0];
    // php names its port on its first line of output.
    std::string seen;
    const std::regex started(R"(\(http://127\.0\.0\.1:(\d+)\))");
    std::smatch match;
    // The line may arrive in pieces, so the search runs over everything read so far. A timeout or
    // the end of output leaves the constructor without a port.
    while (!std::regex_search(seen, match, started)) {
        pollfd p{output_, POLLIN, 0};
        char chunk[512];
        ssize_t n = 0;
        if (poll(&p, 1, WAIT_MS) <= 0 || (n = read(output_, chunk, sizeof chunk)) <= 0) return;
        seen.append(chunk, n);
    }
    port_ = std::stoi(match[1]);
    // Its request log must never fill the pipe and stall it.
    drain_ = std::thread([fd = output_] {
        char chunk[4096];
        while (read(fd, chunk, sizeof chunk) > 0) {
        }
    });
}

CallbackListener::~CallbackListener() {
    if (pid_ > 0) {
        // The negative number addresses the process group, workers included. Once they have all
        // closed the pipe, the drain thread reads its end and can be joined; the descriptor is
        // closed only after that, as the thread still uses it.
        kill(-pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (drain_.joinable()) drain_.join();
    if (output_ >= 0) close(output_);
}

// Replaces the previous answer; the temporary stream closes at the end of the statement, so the
// text is in the file on return.
void CallbackListener::answer(const std::string &answer) { std::ofstream(dir_ / "answer") << answer; }

// One entry per line of the file so far, and an empty list while there is no file.
std::vector<std::string> CallbackListener::received() const {
    std::vector<std::string> lines;
    std::ifstream file(dir_ / "received");
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

}  // namespace zelm::testing
