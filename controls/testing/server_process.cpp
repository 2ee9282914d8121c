/*
 * Sets up a working directory for the server under test, runs the server in it as a child process
 * and kills it when the object is destroyed. The constructor picks ports, writes the
 * configuration, spawns the program with its output on a pipe, and waits for the start line before
 * it tries the ports. A step that fails returns early with running_ still false, so callers check
 * running() first. Afterwards a thread empties the pipe until the child's death closes it.
 */
#include "server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "client.h"

extern char **environ;

namespace zelm::controls::testing {

namespace fs = std::filesystem;

namespace {

void Write(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Reads the server's output until `line` or the bound; false without it.
bool ReadUntil(int fd, const std::string &line, std::chrono::seconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    std::string seen;
    char buffer[1024];
    // The whole text is searched after each read, so a line split over two reads is still found.
    while (seen.find(line) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        // poll takes a negative timeout as endless, so a bound already spent is caught before the
        // call.
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, n);
    }
    return true;
}

}  // namespace

ServerProcess::ServerProcess(const fs::path &dir, const std::string &dioout_rule, bool https) : port_(free_port()) {
    fs::remove_all(dir);
    fs::create_directories(dir / "locks");
    ::chmod((dir / "locks").c_str(), 0700);
    std::string board = "name=TEST\ntype=VRX_TEST\nbaseaddress=300\n";
    // Gives 3 * 32 = 96 lines, AD0 to DIOIN31; only DIOOUT0 follows the caller's rule.
    for (const char *kind : {"AD", "DA", "DIOIN"})
        for (int c = 0; c < 32; ++c) board += std::string(kind) + std::to_string(c) + "=PUBLIC\n";
    board += "DIOOUT0=" + dioout_rule + "\n";
    Write(dir / "boards/test.brd", board);
    Write(dir / "etc/passwd.txt", "operator:secret\n");
    Write(dir / "etc/group.txt", "operators: operator\n");
    std::string tls = "sslport=0\n";
    if (https) {
        // Neither port is bound yet, so the second pick could repeat the first.
        do https_port_ = free_port();
        while (https_port_ == port_);
        fs::create_directories(dir / "ssl");
        const std::string command = "cd '" + (dir / "ssl").string() +
                                    "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -days 1 "
                                    "-subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 "
                                    "-keyout key.pem -out cert.pem -passout pass:testing 2>/dev/null && "
                                    "cat cert.pem key.pem > server.pem";
        if (std::system(command.c_str()) != 0) return;
        cert_file_ = (dir / "ssl" / "cert.pem").string();
        tls = "sslport=" + std::to_string(https_port_) + "\nsslcert=.\\ssl\\server.pem\nsslpassword=testing\n";
    }
    Write(dir / "zelm.ini", "port=" + std::to_string(port_) + "\n" + tls +
                                "boards=.\\boards\npasswordfile=.\\etc\\passwd.txt\n"
                                "groupfile=.\\etc\\group.txt\nlogfile=.\\zelm.log\n");

    int pipe_fds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that adddup2 puts on its
    // stdout stays open.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The ini file names its paths relative to this directory; only the child changes to it.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    const std::string lock_dir = "ZELM_LOCK_DIR=" + (dir / "locks").string();
    std::vector<char *> env;
    for (char **e = environ; *e; ++e) env.push_back(*e);
    env.push_back(const_cast<char *>(lock_dir.c_str()));
    env.push_back(nullptr);
    char *argv[] = {const_cast<char *>(ZELM_HARNESS_PROGRAM), nullptr};
    pid_t pid = -1;
    const bool spawned = posix_spawn(&pid, ZELM_HARNESS_PROGRAM, &actions, nullptr, argv, env.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, the child's death would never show as end of file, and
    // neither ReadUntil nor the drain thread would notice it.
    close(pipe_fds[1]);
    output_ = pipe_fds[0];
    if (!spawned) return;
    pid_ = pid;
    running_ = ReadUntil(output_, "Server started", std::chrono::seconds(30)) && connect_when_listening(port_)->ok() &&
               (!https || connect_when_listening(https_port_)->ok());
    // The server logs every request; nobody reads it, but it must not block.
    drain_ = std::thread([fd = output_] {
        char buffer[4096];
        while (read(fd, buffer, sizeof buffer) > 0) {
        }
    });
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // The kill has ended the output, so the thread's read returns and the join cannot hang; the
    // descriptor is closed only once nobody reads it.
    if (drain_.joinable()) drain_.join();
    if (output_ >= 0) close(output_);
}

std::string ServerProcess::https_url() const {
    return "https://127.0.0.1:" + std::to_string(https_port_) + "/zelm/soap/";
}

std::string ServerProcess::url(const std::string &board) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/zelm/soap/" + board;
}

}  // namespace zelm::controls::testing
