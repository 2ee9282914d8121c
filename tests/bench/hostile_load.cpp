// The server's memory under hostile load: 1,000 connections that drip one
// byte now and then, then 500 requests of the largest size the server takes,
// all at once. Runs the server as its own process and prints its peak
// resident memory above what it holds idle.
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kDrippers = 1000;
constexpr auto kDripTime = 10s;
constexpr int kLargeRequests = 500;
constexpr size_t kRequestLimit = 64 * 1024;  // the server's limit on one request

struct Server {
    pid_t pid = 0;
    Server(const char *program, const fs::path &dir) {
        char *argv[] = {const_cast<char *>(program), nullptr};
        const fs::path old = fs::current_path();
        fs::current_path(dir);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn(&pid, program, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        fs::current_path(old);
    }
    ~Server() {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    // A field of /proc/<pid>/status in KiB: VmRSS now, VmHWM the peak so far.
    long kib(const char *field) const {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(field, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
        return -1;
    }
};

void raise_descriptor_limit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

int open_nonblocking(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    return fd;
}

// Holds kDrippers connections, each sending the next byte of an endless
// request every 200 ms; a connection the server drops is opened again.
// Returns how many the server dropped.
int drip(int port) {
    const std::string header =
        "POST /zelm/soap/test HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: 60000\r\n\r\n";
    std::vector<int> fds(kDrippers);
    std::vector<size_t> sent(kDrippers, 0);
    for (int &fd : fds) fd = open_nonblocking(port);
    int dropped = 0;
    const auto end = std::chrono::steady_clock::now() + kDripTime;
    while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < kDrippers; ++i) {
            const char byte = sent[i] < header.size() ? header[sent[i]] : ' ';
            const ssize_t n = send(fds[i], &byte, 1, MSG_NOSIGNAL);
            if (n == 1) {
                ++sent[i];
            } else if (errno != EAGAIN && errno != ENOTCONN && errno != EINPROGRESS) {
                ++dropped;
                close(fds[i]);
                fds[i] = open_nonblocking(port);
                sent[i] = 0;
            }
        }
        std::this_thread::sleep_for(200ms);
    }
    for (int fd : fds) close(fd);
    return dropped;
}

// kLargeRequests clients at once, each sending one request just under the
// limit (an alarm id of that length); returns how many were answered.
int large_requests(int port) {
    const std::string start = "<ns1:AlarmIsAlive><alarmid>";
    std::string envelope = soap_request("AlarmIsAlive");
    const std::string filler(kRequestLimit - envelope.size() - 2 * start.size() - 400, 'x');
    envelope.replace(envelope.find("<ns1:AlarmIsAlive/>"), 19,
                     start + filler + "</alarmid></ns1:AlarmIsAlive>");
    const std::string request = http_post(envelope, "zelm/soap/test");
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kLargeRequests; ++i)
        clients.emplace_back([&] {
            Connection connection(port, "", 60s);
            if (connection.exchange(request).status != 0) ++answered;
        });
    for (auto &client : clients) client.join();
    return answered;
}

}  // namespace

int main() {
    raise_descriptor_limit();
    const fs::path dir = fs::temp_directory_path() / ("zelm_hostile_load_" + std::to_string(getpid()));
    fs::create_directories(dir / "boards");
    fs::create_directories(dir / "locks");
    fs::permissions(dir / "locks", fs::perms::owner_all);
    setenv("ZELM_LOCK_DIR", (dir / "locks").c_str(), 1);
    const int port = free_port();
    std::ofstream(dir / "zelm.ini") << "port=" << port << "\nsslport=0\nboards=boards\n";
    std::ofstream(dir / "boards" / "test") << "name=test\ntype=VRX_TEST\nbaseaddress=300\nAD0=PUBLIC\n";

    int status = 1;
    {
        Server server(ZELM_HARNESS, dir);
        auto first = connect_when_listening(port);
        if (first->ok() && first->exchange(http_post(soap_request("Ping"))).status == 200) {
            first.reset();
            std::this_thread::sleep_for(500ms);
            const long idle = server.kib("VmRSS:");
            const int dropped = drip(port);
            const long after_drip = server.kib("VmHWM:");
            const auto started = std::chrono::steady_clock::now();
            const int answered = large_requests(port);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            const long peak = server.kib("VmHWM:");
            std::printf("server idle:                          %7.1f MB resident\n", idle / 1024.0);
            std::printf("%d dripping connections for %llds: peak %7.1f MB above idle (%d dropped by the server)\n",
                        kDrippers, static_cast<long long>(kDripTime.count()), (after_drip - idle) / 1024.0, dropped);
            std::printf("%d requests of %zu KiB at once:    peak %7.1f MB above idle (%d answered in %.1f s)\n",
                        kLargeRequests, kRequestLimit / 1024, (peak - idle) / 1024.0, answered, seconds);
            status = 0;
        } else {
            std::fprintf(stderr, "the server did not answer on port %d\n", port);
        }
    }
    fs::remove_all(dir);
    return status;
}
