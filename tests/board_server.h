// The server started through the harness with TEST boards configured from a
// board directory that the fixture writes, and a SOAP caller that answers with
// the response element or the fault, as exact text.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client.h"
#include "harness.h"

namespace zelm::testing {

namespace fs = std::filesystem;

struct Login {
    std::string user;
    std::string password;
};

// What a call came back with: "200 <the response element>" or
// "500 <faultcode> <faultstring>"; anything else is shown whole.
std::string answer_of(const HttpResponse &response);

// A request whose body holds ns1:<operation> with the given member elements.
std::string operation_request(const std::string &operation, const std::string &members, const std::string &path,
                              const Login *login = nullptr);

// Prepares `dir` (board files by name, password and group files, zelm.ini
// with `port`, unless told otherwise a private lock directory), makes it the
// working directory and starts the server through the harness. True once it
// runs.
bool start_board_server(const fs::path &dir, int port, const std::vector<std::pair<std::string, std::string>> &boards,
                        const std::string &passwords = "", const std::string &groups = "",
                        bool private_locks = true);

// Writes `text` to dir/relative, creating its directory.
void write_file(const fs::path &dir, const std::string &relative, const std::string &text);

// Member elements of the A/D settings.
std::string settings(int range, int gain, const std::string &polarity);

}  // namespace zelm::testing
