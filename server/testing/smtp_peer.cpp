/*
 * Plays the server side of an SMTP dialogue on a loopback port and records what the client sends.
 * One thread handles the sessions in turn, and each step's reply goes through a single function
 * that answers, refuses, keeps silent or drips. Tests choose the misbehaving step and wait for
 * results through state guarded by one mutex.
 */
#include "smtp_peer.h"

#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "drip_peer.h"

namespace {

// A silent step holds its connection this long, well past the time-outs the
// tests give the server, then hangs up.
constexpr int SILENCE_MS = 5000;

// Takes one line off the front of `buffer`, without its CRLF. Bytes after it stay there for the
// next call, so the same buffer must serve the whole session. False means 10 seconds without
// input, a hang-up or an error.
bool read_line(int fd, std::string *buffer, std::string *line) {
    for (;;) {
        size_t end = buffer->find("\r\n");
        if (end != std::string::npos) {
            *line = buffer->substr(0, end);
            buffer->erase(0, end + 2);
            return true;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return false;
        char chunk[4096];
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer->append(chunk, n);
    }
}

void reply(int fd, const std::string &text) { send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

}  // namespace

SmtpPeer::SmtpPeer() : listener_(zelm::testing::listen_on_loopback(&port_)) {
    thread_ = std::thread([this] { serve(); });
}

SmtpPeer::~SmtpPeer() {
    // Ends a running drip, and the shutdown ends the wait for a connection; the join still waits
    // for a session in progress to finish.
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
}

void SmtpPeer::refuse(Step step, bool silent) {
    std::lock_guard lock(mutex_);
    refused_ = step;
    silent_ = silent;
}

void SmtpPeer::drip_at(Step step) {
    std::lock_guard lock(mutex_);
    dripped_ = step;
    // Cleared so that wait_dripping does not report a drip from before this call.
    dripping_ = false;
}

bool SmtpPeer::wait_dripping(int bound_ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(bound_ms), [&] { return dripping_; });
}

bool SmtpPeer::wait_sessions(size_t count, int bound_ms) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(bound_ms), [&] { return sessions_.size() >= count; });
}

std::vector<SmtpPeer::Session> SmtpPeer::sessions() {
    std::lock_guard lock(mutex_);
    return sessions_;
}

void SmtpPeer::serve() {
    for (;;) {
        int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        Session session;
        talk(fd, &session);
        close(fd);
        std::lock_guard lock(mutex_);
        // Sessions cut short by a refusal or a hang-up are recorded too, and count for
        // wait_sessions.
        sessions_.push_back(session);
        changed_.notify_all();
    }
}

void SmtpPeer::talk(int fd, Session *session) {
    Step refused, dripped;
    bool silent;
    {
        // The settings are copied once per session, so a change made during a dialogue takes
        // effect from the next connection.
        std::lock_guard lock(mutex_);
        refused = refused_;
        silent = silent_;
        dripped = dripped_;
    }
    // Answers a step; false when the step was refused and the session is over.
    auto answer = [&](Step step, const std::string &positive) {
        // Tested first, so a step that is both dripped and refused drips.
        if (step == dripped) {
            {
                std::lock_guard lock(mutex_);
                dripping_ = true;
                changed_.notify_all();
            }
            // "250 OK" becomes "250-more" over and over. The hyphen after the code announces a
            // further line, so the client never sees the reply complete.
            zelm::testing::drip(fd, "", positive.substr(0, 3) + "-more\r\n", stop_);
            return false;
        }
        if (step != refused) {
            reply(fd, positive);
            return true;
        }
        if (silent) {
            pollfd p{fd, POLLIN, 0};
            // Input is read and dropped, and each arrival starts the wait anew; a hang-up by the
            // client ends it early.
            while (poll(&p, 1, SILENCE_MS) > 0) {
                char chunk[256];
                if (recv(fd, chunk, sizeof chunk, 0) <= 0) break;
            }
        } else {
            reply(fd, "554 5.7.1 Refused\r\n");
        }
        return false;
    };
    // A greeting of several lines, as real servers send.
    if (!answer(GREETING, "220-mail.test\r\n220 ESMTP ready\r\n")) return;
    std::string buffer, line;
    const std::pair<Step, const char *> steps[] = {
        {HELO, "250 mail.test\r\n"}, {MAIL, "250 OK\r\n"}, {RCPT, "250 OK\r\n"}, {DATA, "354 Go ahead\r\n"}};
    // Commands are matched by position, not by their text: whatever line comes first is answered
    // as HELO. Each is recorded before its answer, so a refused command still shows in the
    // session.
    for (const auto &[step, positive] : steps) {
        if (!read_line(fd, &buffer, &line)) return;
        session->commands.push_back(line);
        if (!answer(step, positive)) return;
    }
    // The data up to the end line, with the line ends as they came.
    for (;;) {
        if (!read_line(fd, &buffer, &line)) return;
        if (line == ".") break;
        // Puts back the CRLF that read_line removed. A line with a doubled leading dot is kept
        // doubled.
        session->data += line + "\r\n";
    }
    session->commands.push_back(".");
    if (!answer(END_OF_DATA, "250 Queued\r\n")) return;
    // A client that leaves without a further command ends the session with "." as its last
    // recorded one.
    if (!read_line(fd, &buffer, &line)) return;
    session->commands.push_back(line);
    answer(QUIT, "221 Bye\r\n");
}
