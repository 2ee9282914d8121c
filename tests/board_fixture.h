// Test fixture: the server with TEST boards from board files, one directory
// per test case, and a call that answers with exact text.
#pragma once

#include <gtest/gtest.h>

#include "board_server.h"

namespace zelm::testing {

class BoardServer : public ::testing::Test {
protected:
    void start(const std::vector<std::pair<std::string, std::string>> &boards, const std::string &passwords = "",
               const std::string &groups = "") {
        ASSERT_TRUE(start_board_server(dir, port, boards, passwords, groups));
    }

    std::unique_ptr<Connection> connect() { return connect_when_listening(port); }

    // One request on a connection of its own.
    std::string call(const std::string &board, const std::string &operation, const std::string &members = "",
                     const Login *login = nullptr) {
        return answer_of(connect()->exchange(operation_request(operation, members, "zelm/soap/" + board, login)));
    }

    void write(const std::string &relative, const std::string &text) { write_file(dir, relative, text); }

    const fs::path dir = fs::path(::testing::TempDir()) / "board_server" /
                         ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const int port = free_port();
};

}  // namespace zelm::testing
