/*
 * Turns SIGINT and SIGTERM into an ordinary function call, by way of a pipe from the handler to a
 * detached thread. The pipe and thread are set up before the handlers, so an early signal already
 * finds its reader.
 */
#include "stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace {

int signal_pipe[2] = {-1, -1};

extern "C" void note_stop_signal(int) {
  // The handler may interrupt code about to check errno, which write could change.
  const int saved = errno;
  const char byte = 0;
  // The write end never blocks: a full pipe already says what this would.
  [[maybe_unused]] const ssize_t written = write(signal_pipe[1], &byte, 1);
  errno = saved;
}

} // namespace

bool call_on_stop_signal(std::function<void()> stop) {
  if (pipe2(signal_pipe, O_CLOEXEC) != 0 || fcntl(signal_pipe[1], F_SETFL, O_NONBLOCK) != 0)
    return false;
  std::thread([stop = std::move(stop)] {
    char byte;
    while (read(signal_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    stop();
  }).detach();
  struct sigaction action {};
  action.sa_handler = note_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}
