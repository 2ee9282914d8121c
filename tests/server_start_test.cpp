// The start's failure paths and a start after a failed one in the same
// process: the driver library that does not open (the stand-in of the test
// build refuses its device), a listener thread that does not start, alarm files
// beyond the alarm table.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client.h"
#include "harness.h"
#include "driver_scratch.h"
#include "listeners.h"
#include "threads.h"

namespace {

std::atomic<thread_routine> refused_routine{nullptr};

}  // namespace

// The linker routes the core's calls of thread_create here (--wrap, see
// CMakeLists.txt): a start of the refused routine fails as one that the system
// cannot start.
extern "C" int __real__Z13thread_createPFiPvES_Pm(thread_routine routine, void *arg, thread_handle *handle);
extern "C" int __wrap__Z13thread_createPFiPvES_Pm(thread_routine routine, void *arg, thread_handle *handle) {
    if (routine == refused_routine.load()) {
        *handle = 0;
        return 1;
    }
    return __real__Z13thread_createPFiPvES_Pm(routine, arg, handle);
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ElementsAre;

class ServerStart : public testing::Test {
protected:
    void SetUp() override {
        fs::current_path(dir);
        std::ofstream("boards/test") << "name=test\ntype=VRX_TEST\nbaseaddress=300\nAD0=PUBLIC\n";
    }
    void TearDown() override { refused_routine = nullptr; }

    static void configure(int http, int https) {
        std::ofstream("zelm.ini") << "port=" << http << "\nsslport=" << https << "\nboards=boards\nalarms=alarms\n";
    }
    // The lines logged since the last call, but the watchers' own.
    std::vector<std::string> new_lines() {
        const std::vector<std::string> lines = recorded_log_lines();
        std::vector<std::string> fresh;
        for (size_t i = seen; i < lines.size(); ++i)
            if (!lines[i].starts_with("DAOnChange thread:")) fresh.push_back(lines[i]);
        seen = lines.size();
        return fresh;
    }
    static void expect_ping_served(int port) {
        auto connection = connect_when_listening(port);
        ASSERT_TRUE(connection->ok());
        const HttpResponse response = connection->exchange(http_post(soap_request("Ping"), "zelm/soap/TEST"));
        EXPECT_EQ(response.status, 200) << response.headers;
        EXPECT_NE(response.body.find("<result>0</result>"), std::string::npos) << response.body;
    }
    static bool listening(int port) { return Connection(port, "", 5s).ok(); }

    const fs::path dir = zelm::testing::fresh_driver_scratch("server_start_test");
    const int port = free_port();
    size_t seen = recorded_log_lines().size();
};

TEST_F(ServerStart, DriverThatDoesNotOpenFailsBeforeAnyBoardThenAStartSucceeds) {
    // A board file that would be complained about, were it read.
    std::ofstream("boards/broken") << "name=broken\n";
    configure(port, 0);
    vrx::kernel::StandIn::instance().fail(vrx::kernel::Request::DeviceOpen);
    EXPECT_EQ(harness_start(&recorded_log), 1);
    EXPECT_THAT(new_lines(), ElementsAre("Failed to initialize driver", "INVALID WINDRIVER HANDLE RETURNED",
                                         "Server was not started successfully"));
    EXPECT_FALSE(listening(port));

    vrx::kernel::StandIn::instance().fail(vrx::kernel::Request::DeviceOpen, false);
    fs::remove("boards/broken");
    EXPECT_EQ(harness_start(&recorded_log), 0);
    EXPECT_THAT(new_lines(), ElementsAre("Configured test", "Could not open alarm directory",
                                         "No HTTPS listener (sslport=0).", "Server started"));
    expect_ping_served(port);
}

TEST_F(ServerStart, ListenerThreadsThatDoNotStartFailTheStartThenAStartSucceeds) {
    const int sslport = free_port();
    configure(port, sslport);
    refused_routine = http_listener_thread;
    EXPECT_EQ(harness_start(&recorded_log), 1);
    EXPECT_THAT(new_lines(), ElementsAre("Configured test", "Could not open alarm directory",
                                         "Failed to create server thread", "Server was not started successfully"));
    EXPECT_FALSE(listening(port));

    // The HTTP listener of a start that fails at the HTTPS one keeps serving.
    refused_routine = https_listener_thread;
    EXPECT_EQ(harness_start(&recorded_log), 1);
    EXPECT_THAT(new_lines(), ElementsAre("Configured test", "Could not open alarm directory",
                                         "Failed to create SSL server thread", "Server was not started successfully"));
    expect_ping_served(port);

    refused_routine = nullptr;
    const int next_port = free_port();
    configure(next_port, 0);
    new_lines();  // the Ping's
    EXPECT_EQ(harness_start(&recorded_log), 0);
    EXPECT_THAT(new_lines(), ElementsAre("Configured test", "Could not open alarm directory",
                                         "No HTTPS listener (sslport=0).", "Server started"));
    expect_ping_served(next_port);
}

// A port of 0 or less turns its listener off, and the start says so, once
// for each listener that is off; a listener that is on says nothing. A
// listener binds the port that the settings hold when it gets to it, so the
// one that starts comes last, with no start after it to change its port.
TEST_F(ServerStart, EachListenerThatIsOffIsNamedOnceInTheLog) {
    struct Case {
        int http, https;
        std::vector<std::string> off;
    };
    const Case cases[] = {
        {-5, 0, {"No HTTP listener (port=-5).", "No HTTPS listener (sslport=0)."}},
        {0, -2147483647, {"No HTTP listener (port=0).", "No HTTPS listener (sslport=-2147483647)."}},
        {port, -1, {"No HTTPS listener (sslport=-1)."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.http) + " " + std::to_string(c.https));
        configure(c.http, c.https);
        EXPECT_EQ(harness_start(&recorded_log), 0);
        std::vector<std::string> expected{"Configured test", "Could not open alarm directory"};
        expected.insert(expected.end(), c.off.begin(), c.off.end());
        expected.push_back("Server started");
        EXPECT_EQ(new_lines(), expected);
    }
    expect_ping_served(port);
}

TEST_F(ServerStart, AlarmFilesBeyondTheTableAreRefusedAndTheServerStarts) {
    // One file more than the table has slots; each a valid alarm that sleeps.
    fs::create_directories("alarms");
    for (int i = 0; i <= 256; ++i)
        std::ofstream("alarms/a" + std::to_string(1000 + i))
            << "actiontype=log\nchanneltype=da\nchannel=1\nperiod=86400\nduration=86400\npostalarmpause=86400\n"
               "board=test\n";
    configure(port, 0);
    EXPECT_EQ(harness_start(&recorded_log), 0);
    EXPECT_THAT(new_lines(), ElementsAre("Configured test",
                                         "Refused alarm file alarms\\a1256: the alarm table is full (256 alarms)",
                                         "No HTTPS listener (sslport=0).", "Server started"));
    expect_ping_served(port);
}

}  // namespace
