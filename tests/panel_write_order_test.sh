#!/usr/bin/env bash
# Writes of the panel that must end on the value the operator set last, in
# real windows, run by run_under_x.sh, judged by the values the server holds
# (DAReadback, DIOInputByte; the example board reads its digital outputs back
# on its inputs). A slider on D/A channel 0, a toggle button on digital
# output port 0 bit 0 and a momentary button on bit 1.
# - The server stopped (SIGSTOP) between two clicks on the slider: once with
#   the first write's answer timed out (10 s), once with Disconnect and
#   Connect between the clicks; the output ends on the second click's code.
# - Ten clicks on the toggle button, 10 ms apart, quicker than the panel
#   reads (every 100 ms): the bit goes on and ends off.
# - The momentary button held down across Disconnect, then across Quit: its
#   bit is 0 once the panel has disconnected, and once it has ended.
#
#   panel_write_order_test.sh ZELM_SERVER ZELM_PANEL SLIDER_LIBRARY BUTTON_LIBRARY MAKE_EXAMPLE_CONFIG
set -euo pipefail

server=$(realpath "$1")
panel=$(realpath "$2")
slider_library=$(realpath "$3")
button_library=$(realpath "$4")
make_config=$(realpath "$5")

source "$(dirname "$0")/gui/scratch.sh"
source "$(dirname "$0")/gui/panel.sh"
failure_logs=("$scratch/conf/zelm.log" "$scratch/server.out" "$scratch/panel.out")
source "$(dirname "$0")/gui/ports.sh"

start_example_server "$server" "$make_config"
# A stopped server takes no signal but SIGCONT and SIGKILL.
trap 'kill -CONT "$server_pid" 2>/dev/null || true; cleanup' EXIT

export ZELM_CONTROL_REGISTRY="$scratch/controls.reg"
# Each click of this test is to be a press of its own, where GTK would make
# clicks 10 ms apart double and triple clicks.
mkdir -p "$scratch/xdg/gtk-3.0"
printf '[Settings]\ngtk-double-click-time=1\n' >"$scratch/xdg/gtk-3.0/settings.ini"
export XDG_CONFIG_HOME="$scratch/xdg"
"$panel" --register "$slider_library" >/dev/null || fail "registering the slider"
"$panel" --register "$button_library" >/dev/null || fail "registering the button"

url="http://127.0.0.1:$http_port/zelm/soap/"
envelope() { echo "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:ns1=\"urn:zelm\"><SOAP-ENV:Body>$1</SOAP-ENV:Body></SOAP-ENV:Envelope>"; }
call() { curl -s --max-time 5 -u "operator:$password" --data "$(envelope "$1")" "${url}TEST"; }
# The server's values, or nothing when it does not answer.
code() { call '<ns1:DAReadback><channel>0</channel></ns1:DAReadback>' | sed -n 's/.*<value>\([0-9-]*\)<\/value>.*/\1/p'; }
port() { call '<ns1:DIOInputByte><channel>0</channel></ns1:DIOInputByte>' | sed -n 's/.*<value>\([0-9-]*\)<\/value>.*/\1/p'; }
bit() { local p; p=$(port) && [ -n "$p" ] && echo $(((p >> $1) & 1)); }
export -f envelope call code port bit
export url password

# Waits, bounded, until the named value reads as expected.
await() {  # what value-command expected
  bounded bash -c 'until [ "$($1)" = "$2" ]; do :; done' - "$2" "$3" ||
    fail "$1: $($2) where $3 was expected"
}

cat >"$scratch/panel.zpl" <<PANEL
ZELM panel 1
size 300 200
user operator
control {6FE7B51D-ED97-47B9-BE5D-6F074813652D} 20 20 240 50
bind $url TEST DA 0 -1
long Orientation 1
double MappingInputMin 0
double MappingInputMax 4095
double MappingOutputMin -10
double MappingOutputMax 10
end
control {034D622A-7928-4E3E-AA96-C2E4B6D53C72} 20 100 120 50
bind $url TEST DIOOUT 0 0
end
control {034D622A-7928-4E3E-AA96-C2E4B6D53C72} 160 100 120 50
bind $url TEST DIOOUT 0 1
bool Momentary 1
end
PANEL

connected='^ZELM Panel - panel.zpl \(connected\)$'
disconnected='ZELM Panel - panel.zpl'
title_is() {  # pattern what
  bounded bash -c 'until xdotool getwindowname "$1" | grep -qE "$2"; do :; done' - "$win" "$1" ||
    fail "$2: the title is $(xdotool getwindowname "$win")"
}
ZELM_PASSWORD="$password" start_panel "$connected" "$panel" --connect "$scratch/panel.zpl"
xdotool windowmove --sync "$win" 0 0
await "the port as the example starts it" port 0

# --- The slider: the code a click at each place writes, with the server up.
click_slider() { xdotool mousemove --window "$win" --sync "$1" 45 click 1; }
click_slider 220
bounded bash -c 'until [ "$(code)" -gt 3000 ] 2>/dev/null; do :; done' || fail "a click at 220 writes: $(code)"
newer=$(code)
click_slider 60
bounded bash -c 'until [ "$(code)" -lt 1000 ] 2>/dev/null; do :; done' || fail "a click at 60 writes: $(code)"
older=$(code)
# A click between the two places, and its code written.
click_between() {
  click_slider 140
  bounded bash -c 'until c=$(code) && [ "$c" -gt "$1" ] 2>/dev/null && [ "$c" -lt "$2" ]; do :; done' - "$older" \
    "$newer" || fail "a click at 140 writes a code between $older and $newer: $(code)"
}
click_between

# The first write's answer times out; the second waits behind it.
kill -STOP "$server_pid"
click_slider 60
click_slider 220
bounded bash -c 'until grep -q "no answer: timed out after 10 s (writing $1)" "$2"; do :; done' - "$older" \
  "$scratch/panel.out" || fail "the older write reported as timed out"
kill -CONT "$server_pid"
await "after a time-out, the newer code" code "$newer"
# The status line says the output answers again once the newer write has gone
# through, and the slider takes clicks again from then on.
bounded bash -c 'until grep -q "^DA 0 of TEST at .* answers again$" "$1"; do :; done' - "$scratch/panel.out" ||
  fail "the slider's output said to answer again"

# Disconnect and Connect between the two clicks.
click_between
kill -STOP "$server_pid"
click_slider 60
keys_to "$win" "the panel's window" ctrl+d
title_is "^$disconnected\$" "disconnected from the stopped server"
keys_to "$win" "the panel's window" ctrl+k
title_is "$connected" "connected to the stopped server"
click_slider 220
kill -CONT "$server_pid"
await "after Disconnect and Connect, the newer code" code "$newer"
title_is "$connected" "connected again once the server goes on"

# --- The toggle button: ten clicks quicker than the readings, each a write
# of the opposite of the click before: at least two writes reach the server,
# the last of them 0. (Clicks that each wrote the opposite of the LED's last
# reading would all write 1.)
bit_writes() { grep -c 'ZELM DIOOutputBit: Got request' "$scratch/conf/zelm.log" || true; }
export -f bit_writes
export scratch
await "bit 0 before the clicks" "bit 0" 0
before=$(bit_writes)
# Each click a pixel to the right of the one before: on a busy machine the X
# server handles queued clicks at once, and a press the same as the one
# before in every field (place and millisecond) is taken by the toolkit for
# one it has handled: nine of ten clicks reached the button.
clicks=(mousemove --window "$win" --sync 80 125 click 1)
for x in $(seq 81 89); do clicks+=(sleep 0.01 mousemove --window "$win" "$x" 125 click 1); done
xdotool "${clicks[@]}"
bounded bash -c 'until [ $(($(bit_writes) - $1)) -ge 2 ] && [ "$(bit 0)" = 0 ]; do :; done' - "$before" ||
  fail "ten quick clicks: $(($(bit_writes) - before)) writes, bit 0 is $(bit 0)"

# --- The momentary button held down across Disconnect, then across Quit.
hold() { xdotool mousemove --window "$win" --sync 220 125 mousedown 1; }
hold
await "bit 1 held" "bit 1" 1
keys_to "$win" "the panel's window" ctrl+d
title_is "^$disconnected\$" "disconnected while the button is held"
await "bit 1 once disconnected while held" "bit 1" 0
xdotool mouseup 1
keys_to "$win" "the panel's window" ctrl+k
title_is "$connected" "connected again"
hold
await "bit 1 held again" "bit 1" 1
keys_to "$win" "the panel's window" ctrl+q
bounded tail --pid="$panel_pid" -f /dev/null || fail "Quit while the button is held ended the panel"
status=0
wait "$panel_pid" || status=$?
[ "$status" = 0 ] || fail "the panel ended with $status"
[ "$(bit 1)" = 0 ] || fail "bit 1 after Quit while held: $(bit 1)"
xdotool mouseup 1
echo "panel write order test passed"
