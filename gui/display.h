#pragma once
// Whether a window can be shown at all. Without a display the toolkit would
// end the program at its start with a message of its own, so each program
// says instead what works without one.

#include <cstdlib>

inline bool HasDisplay() {
  const char *display = std::getenv("DISPLAY");
  const char *wayland = std::getenv("WAYLAND_DISPLAY");
  return (display && *display) || (wayland && *wayland);
}
