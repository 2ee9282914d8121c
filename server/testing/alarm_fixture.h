// Test-only: the alarm system behind the real message layer on 127.0.0.1, a
// TEST board "tb", the watchers' clock in the test's hand and a log that can be
// waited on.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alarm_clock.h"
#include "alarm_table.h"
#include "core_fixture.h"
#include "loopback_server.h"
#include "soapH.h"

namespace zelm::testing {

// A generous bound on every wait; nothing should come near it.
constexpr int WAIT_MS = 20000;

class AlarmLog {
public:
    void add(const char *line) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
        changed_.notify_all();
    }
    // Waits until `line` has been logged `times` times in all.
    bool wait_for(const std::string &line, size_t times = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(WAIT_MS), [&] { return count(line) >= times; });
    }
    size_t count(const std::string &line) const {
        return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
    }
    size_t count_locked(const std::string &line) {
        std::lock_guard lock(mutex_);
        return count(line);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    // The lines so far that begin with one of `prefixes`, in their order.
    std::vector<std::string> starting_with(const std::vector<std::string> &prefixes) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> found;
        for (const std::string &line : lines_)
            if (std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string &p) { return line.starts_with(p); }))
                found.push_back(line);
        return found;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

AlarmLog &alarm_log();

// The board file of every test: A/D and D/A channel 0 need a login, every
// other channel is public.
class AlarmFixture : public CoreFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // A client context with HTTP Basic credentials (none when user is null).
    struct soap *client(const char *user = nullptr, const char *password = nullptr);
    // A client logged in as alice, a user of the password file: mail and
    // call-back alarms need one.
    struct soap *user_client() { return client("alice", "secret"); }
    std::string endpoint(const char *board = "tb") const;

    // The identifier, or the fault text prefixed "fault: ".
    std::string register_da(int channel, ns1__AlarmSettings *alarm, struct soap *ctx = nullptr);
    std::string register_ad(int channel, int low, int high, ns1__ADSettings *settings, ns1__AlarmSettings *alarm,
                            struct soap *ctx = nullptr);
    std::string register_dio(bool input, int channel, int bit, ns1__AlarmSettings *alarm, struct soap *ctx = nullptr);
    void da_convert(int channel, int code);
    void dio_output_bit(int port, int bit, int value);

    // Every watcher has ended and freed its slot.
    bool all_ended();
    std::string alarm_lines();

    std::unique_ptr<LoopbackServer> server;
    std::string alarm_file;
    std::vector<struct soap *> clients;
};

std::string fault_or(struct soap *ctx, int error, const char *value);

// An alarm listener that no one here wrote: PHP's SoapServer under `php -S`
// on a free port of 127.0.0.1, fed the generated WSDL. Each test sets its
// answer; it records every notification it gets.
class CallbackListener {
public:
    explicit CallbackListener(const std::filesystem::path &dir);
    ~CallbackListener();
    bool started() const { return port_ > 0; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // A renew number, "fault" or "silent".
    void answer(const std::string &answer);
    // One JSON object per notification received, in order.
    std::vector<std::string> received() const;

private:
    std::filesystem::path dir_;
    int pid_ = -1;
    int port_ = 0;
    int output_ = -1;
    std::thread drain_;
};

}  // namespace zelm::testing
