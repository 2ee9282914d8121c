#pragma once
// Test-only: a mail server on 127.0.0.1 that speaks just enough SMTP for the
// alarm mails and can refuse, fall silent at, or drip its reply at any step
// of the dialogue.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SmtpPeer {
public:
    enum Step { GREETING, HELO, MAIL, RCPT, DATA, END_OF_DATA, QUIT, NONE };

    SmtpPeer();
    ~SmtpPeer();
    int port() const { return port_; }
    // The step that gets a 5xx reply (or no reply at all when silent).
    void refuse(Step step, bool silent = false);
    // The step whose reply goes a byte at a time as a reply of endless lines,
    // until the server hangs up.
    void drip_at(Step step);
    // Waits up to bound_ms until a session drips since the last drip_at.
    bool wait_dripping(int bound_ms);

    struct Session {
        std::vector<std::string> commands;  // lines as received, without CRLF
        std::string data;                   // everything between DATA and the end line, as sent
    };
    // Waits up to bound_ms for `count` finished sessions; they stay recorded.
    bool wait_sessions(size_t count, int bound_ms);
    std::vector<Session> sessions();

private:
    void serve();
    void talk(int fd, Session *session);
    int port_ = 0;  // before listener_, which sets it
    int listener_;
    Step refused_ = NONE;
    bool silent_ = false;
    Step dripped_ = NONE;
    bool dripping_ = false;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Session> sessions_;
    std::thread thread_;
};
