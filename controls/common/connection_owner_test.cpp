// The connection owner against the server in its own process: connect
// events, values polled in order, error events, disconnect.
#include "connection_owner.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>

#include "client.h"
#include "scratch_dir.h"
#include "server_process.h"

namespace {

using namespace zelm::controls;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The test's thread plays the GUI thread: it runs what the owner posts.
class GuiQueue {
public:
    void Post(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        ready_.notify_all();
    }
    // Runs posted tasks until `done` holds; false after the bound.
    bool RunUntil(const std::function<bool()> &done, std::chrono::seconds bound = 20s) {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (!done()) {
            std::unique_lock lock(mutex_);
            if (!ready_.wait_until(lock, end, [&] { return !tasks_.empty(); })) return false;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
};

struct Received {
    uint32_t code;
    ChannelEvent event;
};

TEST(ConnectionOwner, ConnectsPollsInOrderAndDisconnects) {
    zelm::controls::testing::ServerProcess server(zelm::controls::testing::ScratchDir("connection_owner_test"),
                                                  "GROUPS operators");
    ASSERT_TRUE(server.running());
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/zelm/soap/";

    GuiQueue gui;
    ConnectionOwner owner([&](std::function<void()> task) { gui.Post(std::move(task)); }, 20ms);
    std::vector<Received> button, led, bad;
    auto into = [](std::vector<Received> &events) {
        return [&events](uint32_t code, ChannelEvent &event) { events.push_back({code, event}); };
    };
    owner.Connect({{{base, "TEST", "DIOOUT", 0, 0}, into(button)},
                   // Written without its closing "/", the address names the same server.
                   {{base.substr(0, base.size() - 1), "TEST", "DIOIN", 0, 0}, into(led)},
                   {{base, "NOBOARD", "DIOIN", 0, 0}, into(bad)}},
                  "operator", "secret");
    ASSERT_EQ(button.size(), 1u);
    EXPECT_EQ(button[0].code, CHANNEL_EVENT_CONNECT);
    EXPECT_EQ(button[0].event.channel_type, CHTYPE_DIOOUT_BIT);
    EXPECT_EQ(button[0].event.board, 0);
    ASSERT_NE(button[0].event.zelm, nullptr);
    ASSERT_EQ(led.size(), 1u);
    EXPECT_EQ(led[0].event.channel_type & CHTYPE_OUTPUT, 0);
    EXPECT_EQ(led[0].event.zelm, button[0].event.zelm);
    EXPECT_NE(led[0].event.alarm_handle, button[0].event.alarm_handle);

    // The first poll reports the port as it is, 0; a write shows in the input.
    ASSERT_TRUE(gui.RunUntil([&] { return led.size() >= 2 && button.size() >= 2; }));
    EXPECT_EQ(led[1].code, CHANNEL_EVENT_VALUE);
    EXPECT_EQ(led[1].event.values[0], 0);
    CZelm &zelm = *button[0].event.zelm;
    ASSERT_EQ(zelm.DIOOutputBit(button[0].event.board, 0, 0, 1), CLIENT_OK);
    ASSERT_TRUE(gui.RunUntil([&] { return led.back().event.values[0] == 1 && button.back().event.values[0] == 1; }));
    ASSERT_TRUE(gui.RunUntil([&] { return !bad.empty() && bad.back().code == CHANNEL_EVENT_ERROR; }));
    EXPECT_NE(bad.back().event.error, CLIENT_OK);
    for (const Received &r : button) EXPECT_NE(r.code, CHANNEL_EVENT_ERROR) << "every poll of the output logs in";

    // The polled LED slot stands for no server alarm: unregistering it makes no call.
    EXPECT_EQ(zelm.UnregisterAlarm(led[0].event.alarm_handle), CLIENT_OK);
    owner.Disconnect();
    EXPECT_EQ(led.back().code, CHANNEL_EVENT_DISCONNECT);
    EXPECT_EQ(button.back().code, CHANNEL_EVENT_DISCONNECT);
    const size_t seen = led.size();
    gui.RunUntil([] { return false; }, 0s);
    EXPECT_EQ(led.size(), seen) << "a value arrived after the disconnect";
}

TEST(ConnectionOwner, BindingsAreChecked) {
    const std::vector<std::pair<ChannelBinding, bool>> table = {
        {{"http://h:1/zelm/soap/", "TEST", "DIOIN", 0, 0}, true},
        {{"https://h:1/zelm/soap/", "TEST", "DA", 3, -1}, true},
        {{"ftp://h/", "TEST", "DIOIN", 0, 0}, false},
        {{"http://h:1/", "", "DIOIN", 0, 0}, false},
        {{"http://h:1/", "A/B", "DIOIN", 0, 0}, false},
        {{"http://h:1/", "TEST", "DIO", 0, 0}, false},
        {{"http://h:1/", "TEST", "DIOIN", 32, 0}, false},
        {{"http://h:1/", "TEST", "DA", 0, 1}, false},
        {{"http://h:1/", "TEST", "DIOOUT", 0, 8}, false},
        // What a panel file cannot hold: its words are kept apart by spaces.
        {{"http://h:1/zelm soap/", "TEST", "DIOIN", 0, 0}, false},
        {{"http://h:1/zelm/soap/\n", "TEST", "DIOIN", 0, 0}, false},
        {{"http://h:1/\tx/", "TEST", "DIOIN", 0, 0}, false},
        {{"http://h:1/", "TE ST", "DIOIN", 0, 0}, false},
        {{"http://h:1/", "TEST\r", "DIOIN", 0, 0}, false},
        {{"http://h:1/zelm/soap", "TEST", "DIOIN", 0, 0}, true},
    };
    for (const auto &[binding, good] : table)
        EXPECT_EQ(CheckBinding(binding).empty(), good) << binding.server << " " << binding.board << " " << binding.kind;
}

}  // namespace
