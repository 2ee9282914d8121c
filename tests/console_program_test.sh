#!/usr/bin/env bash
# The whole program in a real window, run by run_under_x.sh: example
# configuration, "Start Server", a Ping over HTTP, the tray, Esc; then the
# program again with --start. Keeps a screenshot in the build directory.
#
#   program_test.sh ZELM_SERVER MAKE_EXAMPLE_CONFIG SCREENSHOT
set -euo pipefail

server=$(realpath "$1")
make_config=$(realpath "$2")
screenshot=$(realpath -m "$3")

source "$(dirname "$0")/gui/scratch.sh"

fail() {
  echo "FAILED: $*" >&2
  for f in "$scratch/conf/zelm.log" "$scratch/server.out"; do [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done
  exit 1
}

# Every wait is on an event, bounded by `timeout`.
bounded() { timeout 20 "$@"; }

source "$(dirname "$0")/gui/ports.sh"
read -r http_port https_port < <(free_ports)
[ -n "$https_port" ] || fail "no free ports"
"$make_config" "$scratch/conf" "$http_port" "$https_port" >/dev/null

ping_request='<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:ns1="urn:zelm"><SOAP-ENV:Body><ns1:Ping/></SOAP-ENV:Body></SOAP-ENV:Envelope>'
ping() { curl -s --max-time 5 --data "$ping_request" "http://127.0.0.1:$http_port/zelm/soap/TEST"; }

window_of() { xdotool search --onlyvisible --name '^ZELM Server$' | head -1; }
wait_window() { bounded xdotool search --sync --onlyvisible --name '^ZELM Server$' >/dev/null || fail "$1"; }

(cd "$scratch/conf" && exec "$server") >"$scratch/server.out" 2>&1 &
server_pid=$!
pids+=("$server_pid")
wait_window 'window "ZELM Server" shown'
win=$(window_of)
ping >/dev/null && fail "something answered before the start"

# "Start Server" has the focus when the dialog opens.
xdotool windowactivate --sync "$win" key Return
bounded sh -c 'tail -n +1 -F "$1" 2>/dev/null | grep -m1 -qx "Server started"' - "$scratch/conf/zelm.log" ||
  fail '"Server started" in the log file'
ping_answer=$(curl -s --max-time 5 --retry 10 --retry-connrefused --retry-delay 1 -H 'Content-Type: text/xml; charset=utf-8' \
  -H 'SOAPAction: ""' --data "$ping_request" "http://127.0.0.1:$http_port/zelm/soap/TEST") || true
grep -q 'PingResponse' <<<"$ping_answer" || fail "Ping on the HTTP port answered: $ping_answer"
# HTTPS with the certificate and pass phrase that the set-up made.
ping_answer=$(curl -sk --max-time 5 --retry 10 --retry-connrefused --retry-delay 1 --data "$ping_request" \
  "https://127.0.0.1:$https_port/zelm/soap/TEST") || true
grep -q 'PingResponse' <<<"$ping_answer" || fail "Ping on the HTTPS port answered: $ping_answer"
import -window "$win" "$screenshot" || fail "screenshot"

# With a notification area, minimise goes into the tray and a click comes back.
trayer --edge top --align right --widthtype pixel --width 40 --heighttype pixel --height 40 >/dev/null 2>&1 &
pids+=($!)
bounded xdotool search --sync --onlyvisible --class trayer >/dev/null || fail "trayer window"
# A minimise sent before the window manager runs is lost: ask again.
for _ in 1 2 3 4 5; do
  timeout 4 xdotool windowminimize --sync "$win" && break
done
[ -z "$(window_of)" ] || fail "window hidden into the tray"
# The icon is a window of the program's own class, named after it, that the
# tray embeds a while after the minimise; the click waits for it. A search that
# meets a window going away fails, so the wait searches again.
icon_of() { xdotool search --all --onlyvisible --classname --name '^zelm-server$' 2>/dev/null | head -1; }
bounded sh -c 'until xdotool search --sync --all --onlyvisible --classname --name "^zelm-server\$" \
  >/dev/null 2>&1; do :; done' || fail "icon in the tray"
eval "$(xdotool getwindowgeometry --shell "$(icon_of)")"
xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
wait_window 'window restored by a click on the icon'

# Esc ends the program.
win=$(window_of)
xdotool windowactivate --sync "$win" key Escape
bounded tail --pid="$server_pid" -f /dev/null || fail "Esc did not end the program"
wait "$server_pid" || fail "program exit status $?"

# --start serves without anyone pressing the button.
rm -f "$scratch/conf/zelm.log"
(cd "$scratch/conf" && exec "$server" --start) >"$scratch/server.out" 2>&1 &
server_pid=$!
pids+=("$server_pid")
wait_window 'window "ZELM Server" shown with --start'
bounded sh -c 'tail -n +1 -F "$1" 2>/dev/null | grep -m1 -qx "Server started"' - "$scratch/conf/zelm.log" ||
  fail '"Server started" in the log file with --start'
ping_answer=$(curl -s --max-time 5 --retry 10 --retry-connrefused --retry-delay 1 --data "$ping_request" \
  "http://127.0.0.1:$http_port/zelm/soap/TEST") || true
grep -q 'PingResponse' <<<"$ping_answer" || fail "Ping with --start answered: $ping_answer"
xdotool windowactivate --sync "$(window_of)" key Escape
bounded tail --pid="$server_pid" -f /dev/null || fail "Esc did not end the program started with --start"
wait "$server_pid" || fail "program exit status $?"
echo "program test passed"
