// Requests per second of Ping on keep-alive connections (1, 8 and 64 at
// once), the server against the bare server of the same interface, measured
// in alternating rounds so both see the same machine; prints the ratio.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "client.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto round_time = 2s;
constexpr int rounds = 3;

struct Child {
    pid_t pid = 0;
    Child(const char *program, std::vector<std::string> args, const fs::path &dir) {
        std::vector<char *> argv{const_cast<char *>(program)};
        for (auto &arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::string old = fs::current_path();
        fs::current_path(dir);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        fs::current_path(old);
    }
    ~Child() {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

// Pings on `clients` connections for one round; each connection opens again
// when the server closes it after its request budget.
double requests_per_second(int port, int clients) {
    const std::string request = http_post(soap_request("Ping"));
    std::atomic<bool> stop{false};
    std::atomic<long> answered{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&] {
            long mine = 0;
            while (!stop) {
                Connection connection(port);
                while (!stop) {
                    HttpResponse response = connection.exchange(request);
                    if (response.status != 200) break;
                    ++mine;
                    if (response.closes()) break;
                }
            }
            answered += mine;
        });
    std::this_thread::sleep_for(round_time);
    stop = true;
    for (auto &thread : threads) thread.join();
    return answered / std::chrono::duration<double>(round_time).count();
}

}  // namespace

int main() {
    const fs::path dir = fs::temp_directory_path() / ("zelm_ping_load_" + std::to_string(getpid()));
    fs::create_directories(dir / "boards");
    const int ours_port = free_port(), bare_port = free_port();
    std::ofstream(dir / "zelm.ini") << "port=" << ours_port << "\nsslport=0\nboards=boards\nlogfile=zelm.log\n";

    Child ours(ZELM_HARNESS, {}, dir);
    Child bare(ZELM_BARE_SERVER, {std::to_string(bare_port)}, dir);
    if (!connect_when_listening(ours_port)->ok() || !connect_when_listening(bare_port)->ok()) {
        fprintf(stderr, "a server did not start\n");
        return 1;
    }
    printf("%-12s %14s %14s %8s\n", "connections", "ours req/s", "bare req/s", "ratio");
    int result = 0;
    for (int clients : {1, 8, 64}) {
        double best_ours = 0, best_bare = 0;
        for (int round = 0; round < rounds; ++round) {
            best_ours = std::max(best_ours, requests_per_second(ours_port, clients));
            best_bare = std::max(best_bare, requests_per_second(bare_port, clients));
        }
        double ratio = best_ours / best_bare;
        printf("%-12d %14.0f %14.0f %8.3f%s\n", clients, best_ours, best_bare, ratio, ratio < 0.9 ? "  (loses more than 10%)" : "");
        if (ratio < 0.9) result = 1;
    }
    fs::remove_all(dir);
    return result;
}
