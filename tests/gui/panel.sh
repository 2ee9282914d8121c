# Sourced by the panel's window test scripts, after gui/scratch.sh.

# Every wait is on an event, bounded by `timeout`.
bounded() { timeout 20 "$@"; }

# A failed check shows these files (a script adds its own) and keeps the
# panel's window in failure_screenshot when a script names one.
failure_logs=("$scratch/panel.out")
failure_screenshot=""
show_failure() {
  [ -n "$failure_screenshot" ] && [ -n "${win:-}" ] && import -window "$win" "$failure_screenshot" 2>/dev/null || true
  for f in "${failure_logs[@]}"; do
    if [ -f "$f" ]; then echo "--- $f" >&2; tail -n 200 "$f" >&2; fi
  done
}
fail() {
  echo "FAILED: $*" >&2
  show_failure
  exit 1
}

# `xdotool search` with its arguments: the ids found, one a line, and its
# status (1 when none). A search that meets a window being destroyed (a menu
# that closes) ends with an X error instead, and is asked again.
search_windows() {
  local found
  while found=$(xdotool search "$@" 2>&1); [[ $found == *"X Error"* ]]; do :; done
  grep -E '^[0-9]+$' <<<"$found"
}
export -f search_windows

# Waits, bounded, until a window whose name matches the pattern shows and
# prints its id; fails with "<what> shown" otherwise.
shown_window() {  # name-pattern what
  bounded bash -c 'until search_windows --onlyvisible --name "$1" | head -1 | grep .; do :; done' - "$1" ||
    fail "$2 shown"
}

# Runs the panel program with its arguments in the background, its output in
# $scratch/panel.out, and waits for its window: sets panel_pid and win.
start_panel() {  # window-name-pattern program [arguments...]
  local title=$1
  shift
  "$@" >"$scratch/panel.out" 2>&1 &
  panel_pid=$!
  pids+=("$panel_pid")
  win=$(shown_window "$title" "panel window")
}

# Keys go to the active window. Waits until the window manager has made the
# window active, asking again meanwhile: a busy manager may not have taken a
# request, or may have taken another window's later.
activate() {  # window what
  bounded bash -c 'until xdotool windowactivate "$1" 2>/dev/null && [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; do
    :; done' - "$1" || fail "$2 active: the active window is $(xdotool getactivewindow 2>&1)"
}

# Types keys into a window once it is active.
keys_to() {  # window what keys...
  activate "$1" "$2"
  xdotool key "${@:3}" || fail "${*:3} typed into $2"
}

# Ctrl+Q ends a panel without unsaved edits.
quit_panel() {
  keys_to "$win" "the panel's window" ctrl+q
  bounded tail --pid="$panel_pid" -f /dev/null || fail "Ctrl+Q did not end the panel"
}

# Ctrl+Q on a panel with unsaved edits asks to save them; prints the
# question's window once it shows.
ask_to_quit() {
  keys_to "$win" "the panel's window" ctrl+q
  shown_window '^ZELM Panel$' "the question to save on quitting"
}

# Quits a panel with unsaved edits, answering "Don't Save" (Alt+N).
quit_without_saving() {
  local question
  question=$(ask_to_quit)
  keys_to "$question" "the question to save" alt+n
  bounded tail --pid="$panel_pid" -f /dev/null || fail "Don't Save did not end the panel"
}

# Writes the example configuration in $scratch/conf on two free ports and
# runs the server there (its output in $scratch/server.out); sets http_port,
# https_port, password and server_pid once its log says "Server started".
# Needs gui/ports.sh.
start_example_server() {  # server make-example-config
  read -r http_port https_port < <(free_ports)
  [ -n "$https_port" ] || fail "no free ports"
  password=$("$2" "$scratch/conf" "$http_port" "$https_port" | sed -n 's/^New password for operator: //p')
  [ -n "$password" ] || fail "no password from the example configuration"
  (cd "$scratch/conf" && exec "$1" --start) >"$scratch/server.out" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
  bounded sh -c 'tail -n +1 -F "$1" 2>/dev/null | grep -m1 -qx "Server started"' - "$scratch/conf/zelm.log" ||
    fail '"Server started" in the log file'
}
