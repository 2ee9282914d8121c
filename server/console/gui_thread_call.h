#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

class wxEvtHandler;

// Runs work in the GUI thread on behalf of any thread and lets the caller wait
// until it has run, as a message sent to a window would. Once the window has
// closed, callers no longer wait and their work is dropped.
class GuiThreadCall {
public:
  // Both from the GUI thread.
  void Open(wxEvtHandler *window);
  void Close();

  // False when no window is open; `work` has then not run.
  bool Run(const std::function<void()> &work);

private:
  std::mutex mutex_;
  std::condition_variable ran_;
  wxEvtHandler *window_ = nullptr;
  unsigned long opened_ = 0; // counts Open calls, so a waiter sees its window close
};
