// Request threads kept for the next turn: a burst of requests starts no more
// threads than the cap, and threads left without a turn end after their idle
// time. The linker routes the core's thread starts through the test (--wrap,
// see CMakeLists.txt), which counts the request threads started and running.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client.h"
#include "connection_limits.h"
#include "harness.h"
#include "request_thread.h"
#include "threads.h"

namespace {

std::atomic<int> request_threads_started{0};
std::atomic<int> request_threads_running{0};

int counted_request_thread(void *connection) {
    const int result = request_thread(connection);
    --request_threads_running;
    return result;
}

}  // namespace

extern "C" int __real__Z13thread_createPFiPvES_Pm(thread_routine routine, void *arg, thread_handle *handle);
extern "C" int __wrap__Z13thread_createPFiPvES_Pm(thread_routine routine, void *arg, thread_handle *handle) {
    if (routine != request_thread) return __real__Z13thread_createPFiPvES_Pm(routine, arg, handle);
    ++request_threads_started;
    ++request_threads_running;
    const int result = __real__Z13thread_createPFiPvES_Pm(counted_request_thread, arg, handle);
    if (result != 0) --request_threads_running;
    return result;
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kBound = 30s;

void expect_ping_answered(Connection &connection) {
    const HttpResponse response = connection.read_response();
    EXPECT_EQ(response.status, 200) << response.headers;
    EXPECT_NE(response.body.find("<result>0</result>"), std::string::npos) << response.body;
}

TEST(RequestThreads, ABurstReusesThreadsWithinTheCapAndIdleThreadsEnd) {
    const fs::path dir = fs::path(testing::TempDir()) / "request_threads_test";
    fs::remove_all(dir);
    fs::create_directories(dir / "boards");
    fs::current_path(dir);
    const int port = free_port();
    std::ofstream("zelm.ini") << "port=" << port << "\nsslport=0\nboards=boards\n";
    fs::create_directories("locks");
    fs::permissions("locks", fs::perms::owner_all);
    setenv("ZELM_LOCK_DIR", (dir / "locks").c_str(), 1);
    std::ofstream("boards/test") << "name=test\ntype=VRX_TEST\nbaseaddress=300\nAD0=PUBLIC\n";
    ListenerLimits limits;
    limits.max_connections = 4;
    limits.max_per_address = 4;
    // Long enough that no thread runs out of it between two requests, even
    // under a sanitizer; short enough to see the threads end.
    limits.thread_idle = 2s;
    set_listener_limits(limits);
    ASSERT_EQ(harness_start(&recorded_log), 0);
    ASSERT_TRUE(wait_for_log_line("Server started", kBound));

    // One after the other, each on a new connection: a thread that served
    // one request serves the next.
    for (int i = 0; i < 20; ++i) {
        auto client = connect_when_listening(port);
        ASSERT_TRUE(client->ok());
        ASSERT_TRUE(client->send(http_post(soap_request("Ping"))));
        expect_ping_answered(*client);
    }
    // All at once: more requests than threads wait their turns.
    std::vector<std::unique_ptr<Connection>> burst;
    for (int i = 0; i < 64; ++i) {
        burst.push_back(connect_when_listening(port));
        ASSERT_TRUE(burst.back()->ok());
        ASSERT_TRUE(burst.back()->send(http_post(soap_request("Ping"))));
    }
    for (auto &client : burst) expect_ping_answered(*client);
    EXPECT_GE(request_threads_started, 1);
    EXPECT_LE(request_threads_started, limits.max_connections);

    // Without requests the threads end; a request after that starts one anew.
    burst.clear();
    EXPECT_TRUE(eventually([] { return request_threads_running == 0; }, kBound));
    const int started = request_threads_started;
    auto client = connect_when_listening(port);
    ASSERT_TRUE(client->send(http_post(soap_request("Ping"))));
    expect_ping_answered(*client);
    EXPECT_EQ(request_threads_started, started + 1);
    set_listener_limits({});
}

}  // namespace
