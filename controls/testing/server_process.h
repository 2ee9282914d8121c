#pragma once

#include <filesystem>
#include <string>
#include <thread>

namespace zelm::controls::testing {

// The server in a process of its own (the test tool zelm-harness), serving
// one TEST board named TEST from a working directory that the fixture writes:
// digital port 0 with the rules given, everything else PUBLIC; the user
// "operator" with the password "secret" in the group "operators". With
// `https` it also serves HTTPS, with a certificate of its own for
// "localhost" and 127.0.0.1 (cert_file()).
class ServerProcess {
public:
    ServerProcess(const std::filesystem::path &dir, const std::string &dioout_rule = "PUBLIC", bool https = false);
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // True once the server answers on its port.
    bool running() const { return running_; }
    std::string url(const std::string &board = "TEST") const;
    int port() const { return port_; }
    std::string https_url() const;  // the SOAP address, without the board
    std::string cert_file() const { return cert_file_; }

private:
    int port_ = 0;
    int https_port_ = 0;
    std::string cert_file_;
    int pid_ = -1;
    int output_ = -1;
    bool running_ = false;
    std::thread drain_;
};

}  // namespace zelm::controls::testing
