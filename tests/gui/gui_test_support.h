#pragma once

#include <chrono>
#include <functional>

class wxBitmap;
class wxWindow;

// Runs the GUI thread's events until `done` holds or `bound` passes; returns
// whether `done` held.
bool PumpUntil(const std::function<bool()> &done, std::chrono::milliseconds bound = std::chrono::seconds(20));

// Runs what is already queued, without waiting for more.
void PumpPending();

// What the window shows on the screen now, read back from the X server.
wxBitmap GrabWindow(wxWindow *window);
