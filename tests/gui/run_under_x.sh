#!/usr/bin/env bash
# Runs a command on an X server of its own with a window manager, and takes
# both down when it ends. The command is bounded by the caller's time-out.
set -euo pipefail

source "$(dirname "$0")/scratch.sh"

# -displayfd picks a free display without the race of guessing numbers.
mkfifo "$scratch/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
pids+=($!)
if ! read -r -t 20 number <"$scratch/display"; then
  echo "Xvfb did not start:" >&2
  cat "$scratch/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number"
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory

# A window manager that starts after the first windows are up takes them over
# (reparents, unmaps and maps them again), which a test of those windows sees
# as a window that never shows; without one, no window can be activated.
# Wait until it says that it activates windows. On a busy machine openbox now
# and then gives up on a display that has only just opened: start it again.
start_window_manager() {
  openbox --sm-disable >>"$scratch/openbox.log" 2>&1 &
  window_manager=$!
  pids+=("$window_manager")
}
start_window_manager
deadline=$((SECONDS + 60))
until xprop -root _NET_SUPPORTED 2>/dev/null | grep -q _NET_ACTIVE_WINDOW; do
  if ((SECONDS >= deadline)) || ! kill -0 "${pids[0]}" 2>/dev/null; then
    echo "The window manager did not start:" >&2
    cat "$scratch/xvfb.log" "$scratch/openbox.log" >&2
    exit 1
  fi
  kill -0 "$window_manager" 2>/dev/null || start_window_manager
  sleep 0.05
done

"$@" || exit
