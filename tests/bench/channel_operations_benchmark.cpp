// Requests per second of channel operations on a TEST board against Ping, on
// 1 and on 8 keep-alive connections to the server on 127.0.0.1, the cases
// interleaved round by round so that all see the same machine: ADSample on a
// PUBLIC channel, ADSample on a LOGIN channel with a valid login, and failed
// logins by an unknown user and by a known user with a wrong password (whose
// cost must not tell the two apart). Prints the rates and their ratios.
#include <crypt.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "board_server.h"
#include "tool_usage.h"

namespace {

using namespace zelm::testing;
using namespace std::chrono_literals;

constexpr auto round_time = 1s;
constexpr int rounds = 3;

struct Case {
    const char *name;
    std::string request;
    int connections;
    int expected_status;
    double best = 0;
};

}  // namespace

int main(int argc, char **argv) {
    take_no_arguments(argc, argv,
                      "usage: zelm_operations_benchmark\n"
                      "  Benchmark: requests per second of Ping and of ADSample on a PUBLIC and on a\n"
                      "  LOGIN channel on 1 and 8 connections, their ratios, and the time of failed\n"
                      "  logins.\n");
    const int port = free_port();
    const auto dir = std::filesystem::temp_directory_path() / "zelm_channel_operations_benchmark";
    // The password file holds a SHA-512 crypt hash, as the example set-up writes it.
    crypt_data data{};
    const std::string hash = crypt_r("bench pass", "$6$benchsaltbench$", &data);
    if (!start_board_server(dir, port,
                            {{"test1", "name=Test1\ntype=VRX_TEST\nbaseaddress=300\nAD8=PUBLIC\nAD9=LOGIN\n"}},
                            "operator:" + hash + "\n")) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    // A password file that has not changed for a while, as in service.
    const timespec long_ago[2] = {{0, UTIME_OMIT}, {time(nullptr) - 60, 0}};
    utimensat(AT_FDCWD, (dir / "etc" / "passwd.txt").c_str(), long_ago, 0);

    const Login login{"operator", "bench pass"}, wrong{"operator", "bench pasS"}, unknown{"nobody", "bench pass"};
    const auto sample = [](int channel, const Login *who) {
        return operation_request("ADSample", "<channel>" + std::to_string(channel) + "</channel>" +
                                                 settings(10, 1, "BIPOLAR"),
                                 "zelm/soap/Test1", who);
    };
    const std::string ping = operation_request("Ping", "", "zelm/soap/");
    std::vector<Case> cases;
    for (int connections : {1, 8}) {
        cases.push_back({"Ping", ping, connections, 200});
        cases.push_back({"ADSample PUBLIC", sample(8, nullptr), connections, 200});
        cases.push_back({"ADSample LOGIN", sample(9, &login), connections, 200});
    }
    cases.push_back({"wrong password", sample(9, &wrong), 1, 500});
    cases.push_back({"unknown user", sample(9, &unknown), 1, 500});

    for (int round = 0; round < rounds; ++round)
        for (Case &c : cases) {
            const double rate = requests_per_second(port, c.request, c.connections, round_time, c.expected_status);
            if (rate < 0) {
                std::fprintf(stderr, "%s: an unexpected answer\n", c.name);
                return 1;
            }
            c.best = std::max(c.best, rate);
        }

    std::printf("requests per second, best of %d interleaved rounds of %lld s\n", rounds,
                static_cast<long long>(round_time.count()));
    std::printf("%-18s %12s %10s\n", "case", "connections", "req/s");
    for (const Case &c : cases) std::printf("%-18s %12d %10.0f\n", c.name, c.connections, c.best);
    const auto rate = [&](const char *name, int connections) {
        for (const Case &c : cases)
            if (c.connections == connections && std::string(c.name) == name) return c.best;
        return 0.0;
    };
    for (int connections : {1, 8})
        std::printf("%d connection(s): ADSample/Ping %.2f, ADSample LOGIN/Ping %.2f, ADSample LOGIN/PUBLIC %.2f\n",
                    connections, rate("ADSample PUBLIC", connections) / rate("Ping", connections),
                    rate("ADSample LOGIN", connections) / rate("Ping", connections),
                    rate("ADSample LOGIN", connections) / rate("ADSample PUBLIC", connections));
    const double wrong_ms = 1000 / rate("wrong password", 1), unknown_ms = 1000 / rate("unknown user", 1);
    std::printf("failed login: wrong password %.3f ms, unknown user %.3f ms per request, ratio %.2f\n", wrong_ms,
                unknown_ms, unknown_ms / wrong_ms);
    return 0;
}
