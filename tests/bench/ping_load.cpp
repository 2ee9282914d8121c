// Requests per second of Ping on keep-alive connections (1, 8, 64 and 256 at
// once, from 127.0.0.1-8 in turn) against three servers of the same interface, measured in alternating
// rounds so that all see the same machine: the program as operators run it
// (zelm-server --start, its console on an X server of its own), the server run
// without its console (the test harness), and the bare server. Prints each
// against the bare server.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client.h"
#include "tool_usage.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto round_time = 2s;
constexpr int rounds = 5;
// What the program must keep of the bare server's rate, at these connections.
constexpr double target = 0.9;
constexpr int target_up_to = 64;
// The connections come from this many client addresses in turn, so that the
// server's share per address is not what is measured.
constexpr int kAddresses = 8;

struct Child {
    pid_t pid = 0;
    // Runs `program` in `dir` with standard output on /dev/null, or on the
    // given descriptor as fd 3 when `fd3` is not negative.
    Child(const char *program, std::vector<std::string> args, const fs::path &dir, int fd3 = -1) {
        std::vector<char *> argv{const_cast<char *>(program)};
        for (auto &arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::string old = fs::current_path();
        fs::current_path(dir);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
        if (posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ) != 0) pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        fs::current_path(old);
    }
    ~Child() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

// An X server of its own for the console; DISPLAY names it once it runs.
std::unique_ptr<Child> start_x_server(const fs::path &dir) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return nullptr;
    auto x = std::make_unique<Child>("/usr/bin/Xvfb",
                                     std::vector<std::string>{"-displayfd", "3", "-screen", "0", "1024x768x24",
                                                              "-nolisten", "tcp"},
                                     dir, pipe_fds[1]);
    close(pipe_fds[1]);
    std::string number;
    pollfd ready{pipe_fds[0], POLLIN, 0};
    char c;
    while (poll(&ready, 1, 20000) == 1 && read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(pipe_fds[0]);
    if (number.empty() || x->pid <= 0) return nullptr;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    return x;
}

// A working directory with a TEST board, a private lock directory and the log
// file on, as scripts/make-example-config.sh writes it in short.
fs::path server_dir(const fs::path &root, const char *name, int port) {
    const fs::path dir = root / name;
    fs::create_directories(dir / "boards");
    fs::create_directories(dir / "locks");
    fs::permissions(dir / "locks", fs::perms::owner_all);
    std::ofstream(dir / "boards" / "test") << "name=TEST\ntype=VRX_TEST\nbaseaddress=300\nAD0=PUBLIC\n";
    std::ofstream(dir / "zelm.ini") << "port=" << port << "\nsslport=0\nboards=.\\boards\nalarms=.\\alarms\n"
                                    << "logfile=.\\zelm.log\n";
    return dir;
}

struct Server {
    const char *name;
    int port;
    double best = 0;
};

}  // namespace

int main(int argc, char **argv) {
    take_no_arguments(argc, argv,
                      "usage: zelm_ping_load\n"
                      "  Benchmark: Ping requests per second on 1, 8, 64 and 256 keep-alive connections\n"
                      "  (from 127.0.0.1-8 in turn) against zelm-server --start (on an Xvfb of its own),\n"
                      "  the server without its console and the bare server, with the ratios to the bare\n"
                      "  server.\n");
    const fs::path root = fs::temp_directory_path() / ("zelm_ping_load_" + std::to_string(getpid()));
    fs::create_directories(root);
    Server console{"console", free_port()}, harness{"no console", free_port()}, bare{"bare", free_port()};

    // Each server locks its boards in its own lock directory.
    const fs::path console_dir = server_dir(root, "console", console.port);
    const fs::path harness_dir = server_dir(root, "harness", harness.port);
    std::unique_ptr<Child> x = start_x_server(root);
    if (!x) {
        fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    setenv("ZELM_LOCK_DIR", (console_dir / "locks").c_str(), 1);
    Child program(ZELM_SERVER, {"--start"}, console_dir);
    setenv("ZELM_LOCK_DIR", (harness_dir / "locks").c_str(), 1);
    Child harness_process(ZELM_HARNESS, {}, harness_dir);
    Child bare_process(ZELM_BARE_SERVER, {std::to_string(bare.port)}, root);
    for (const Server *server : {&console, &harness, &bare})
        if (!connect_when_listening(server->port)->ok()) {
            fprintf(stderr, "the %s server did not start\n", server->name);
            return 1;
        }

    printf("Ping requests per second, best of %d rounds of %lld s each, connections from %d client addresses\n",
           rounds, static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(round_time).count()),
           kAddresses);
    printf("%-12s %12s %12s %12s %14s %14s\n", "connections", "console", "no console", "bare", "console/bare",
           "no console/bare");
    int result = 0;
    // Like many clients, each request ends its envelope with a line end: white
    // space after a request must not cost the connection its keep-alive.
    const std::string ping = http_post(soap_request("Ping") + "\r\n", "zelm/soap/TEST");
    for (int clients : {1, 8, 64, 256}) {
        for (Server *server : {&console, &harness, &bare}) server->best = 0;
        // Each round starts with another server, so that none is always measured
        // right after the same one.
        Server *order[] = {&console, &harness, &bare};
        for (int round = 0; round < rounds; ++round) {
            for (Server *server : order)
                server->best = std::max(server->best, requests_per_second(server->port, ping, clients, round_time, 200, kAddresses));
            std::rotate(std::begin(order), std::begin(order) + 1, std::end(order));
        }
        const double console_ratio = console.best / bare.best, harness_ratio = harness.best / bare.best;
        const bool missed = clients <= target_up_to && console_ratio < target;
        printf("%-12d %12.0f %12.0f %12.0f %14.3f %14.3f%s\n", clients, console.best, harness.best, bare.best,
               console_ratio, harness_ratio, missed ? "  (console below 0.9)" : "");
        fflush(stdout);
        if (missed) result = 1;
    }
    fs::remove_all(root);
    return result;
}
