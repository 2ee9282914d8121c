#!/usr/bin/env bash
# The container with a server that stops answering (SIGSTOP), in real
# windows, run by run_under_x.sh: the example configuration served by
# zelm-server, a panel with three channels bound (a button on digital output
# port 0 bit 0, LEDs on input bits 0 and 1). With the server stopped, a click
# on the button leaves the window free: Disconnect (Ctrl+D) ends at once;
# so does Quit (Ctrl+Q) after a new connect. Every read and write waits up to
# 10 s for its answer, so a window that waited on one would take 10 s or
# more; the bound on each here is 3 s.
#
#   panel_stalled_server_test.sh ZELM_SERVER ZELM_PANEL BUTTON_LIBRARY LED_LIBRARY MAKE_EXAMPLE_CONFIG
set -euo pipefail

server=$(realpath "$1")
panel=$(realpath "$2")
button_library=$(realpath "$3")
led_library=$(realpath "$4")
make_config=$(realpath "$5")

source "$(dirname "$0")/gui/scratch.sh"
source "$(dirname "$0")/gui/panel.sh"
failure_logs=("$scratch/server.out" "$scratch/panel.out")
source "$(dirname "$0")/gui/ports.sh"

start_example_server "$server" "$make_config"
# A stopped server takes no signal but SIGCONT and SIGKILL.
trap 'kill -CONT "$server_pid" 2>/dev/null || true; cleanup' EXIT

export ZELM_CONTROL_REGISTRY="$scratch/controls.reg"
"$panel" --register "$button_library" >/dev/null || fail "registering the button"
"$panel" --register "$led_library" >/dev/null || fail "registering the LED"

url="http://127.0.0.1:$http_port/zelm/soap/"
cat >"$scratch/panel.zpl" <<PANEL
ZELM panel 1
size 260 100
user operator
control {034D622A-7928-4E3E-AA96-C2E4B6D53C72} 20 20 120 50
bind $url TEST DIOOUT 0 0
end
control {248CC8D4-0B02-4334-BC02-BDA327A604D9} 200 20 20 20
bind $url TEST DIOIN 0 0
end
control {248CC8D4-0B02-4334-BC02-BDA327A604D9} 200 60 20 20
bind $url TEST DIOIN 0 1
end
PANEL

connected='^ZELM Panel - panel.zpl \(connected\)$'
ZELM_PASSWORD="$password" start_panel "$connected" "$panel" --connect "$scratch/panel.zpl"
# The LEDs answer: their first readings are in.
led_colour() {
  import -window "$win" "$scratch/shot.png" &&
    convert "$scratch/shot.png" -format '%[fx:int(255*p{205,65}.r)],%[fx:int(255*p{205,65}.g)],%[fx:int(255*p{205,65}.b)]' info:
}
export -f led_colour
export win scratch
bounded bash -c 'until [ "$(led_colour)" = "0,0,0" ]; do :; done' || fail "dark LED once connected: $(led_colour)"

kill -STOP "$server_pid"
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove --sync $((X + 80)) $((Y + 45)) click 1
xdotool windowactivate --sync "$win" key ctrl+d
timeout 3 bash -c 'until [ "$(xdotool getwindowname "$1")" = "ZELM Panel - panel.zpl" ]; do :; done' - "$win" ||
  fail "Disconnect from a stopped server within 3 s: $(xdotool getwindowname "$win")"

xdotool windowactivate --sync "$win" key ctrl+k
timeout 3 bash -c 'until xdotool getwindowname "$1" | grep -qE "$2"; do :; done' - "$win" "$connected" ||
  fail "Connect to a stopped server within 3 s: $(xdotool getwindowname "$win")"
xdotool windowactivate --sync "$win" key ctrl+q
timeout 3 bash -c 'while xdotool getwindowname "$1" >/dev/null 2>&1; do :; done' - "$win" ||
  fail "Quit with a stopped server within 3 s: $(xdotool getwindowname "$win")"
# What a sanitizer build checks at the end may take a while on a busy
# machine; the wait for the stalled server's answers would take 10 s a call.
bounded tail --pid="$panel_pid" -f /dev/null || fail "the panel's process ended after its window"
status=0
wait "$panel_pid" || status=$?
[ "$status" = 0 ] || fail "the panel ended with $status"
kill -CONT "$server_pid"
echo "panel stalled server test passed"
