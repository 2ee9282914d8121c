/*
 * Hands a function to the GUI thread and blocks the calling thread until it has run or its window
 * has closed.
 */
#include "gui_thread_call.h"

#include <wx/event.h>
#include <wx/thread.h>

#include <memory>

void GuiThreadCall::Open(wxEvtHandler *window) {
  std::lock_guard lock(mutex_);
  window_ = window;
  ++opened_;
}

void GuiThreadCall::Close() {
  {
    std::lock_guard lock(mutex_);
    window_ = nullptr;
  }
  ran_.notify_all();
}

bool GuiThreadCall::Run(const std::function<void()> &work) {
  // Waiting here for a queued call would block the very thread that has to run it.
  if (wxThread::IsMain()) {
    {
      std::lock_guard lock(mutex_);
      if (!window_)
        return false;
    }
    work();
    return true;
  }
  std::unique_lock lock(mutex_);
  if (!window_)
    return false;
  // A Close followed by a new Open leaves window_ set again; the changed count still ends this
  // caller's wait.
  const unsigned long mine = opened_;
  // Shared, as the queued call can outlive Run.
  auto done = std::make_shared<bool>(false);
  window_->CallAfter([this, done, mine, &work] {
    {
      std::lock_guard guard(mutex_);
      // The caller stopped waiting when its window closed; its work is gone.
      if (!window_ || opened_ != mine)
        return;
    }
    work();
    {
      std::lock_guard guard(mutex_);
      *done = true;
    }
    ran_.notify_all();
  });
  ran_.wait(lock, [&] { return *done || !window_ || opened_ != mine; });
  return *done;
}
