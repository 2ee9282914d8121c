#!/usr/bin/env bash
# The instrument controls against the server, in real windows, run by
# run_under_x.sh: the example configuration served by zelm-server; a panel
# with a slider on D/A channel 0 (codes 0..4095 shown as -10..10 V), a bar
# graph on A/D channel 4, which the TEST board loops back from D/A channel 0,
# and a gauge that the panel feeds from the same channel. Dragging the slider
# with the mouse in small steps past each end writes exactly its last code,
# and the bar and the needle follow; one-pixel moves move the knob by as many
# pixels; the knob grabbed off its centre is dragged to either end just the
# same. When the server goes, the panel says so and shows no readings; when
# it is back, the controls are enabled again. Then a slider with the default
# mapping: a click on its knob writes the code it shows, and a code that the
# server refuses is reported while the slider takes input again. Keeps a
# screenshot.
#
#   instrument_panel_test.sh ZELM_SERVER ZELM_PANEL SLIDER_LIBRARY BARGRAPH_LIBRARY GAUGE_LIBRARY MAKE_EXAMPLE_CONFIG SCREENSHOT
set -euo pipefail

server=$(realpath "$1")
panel=$(realpath "$2")
libraries=("$(realpath "$3")" "$(realpath "$4")" "$(realpath "$5")")
make_config=$(realpath "$6")
screenshot=$(realpath -m "$7")

source "$(dirname "$0")/gui/scratch.sh"
source "$(dirname "$0")/gui/panel.sh"
failure_logs=("$scratch/conf/zelm.log" "$scratch/server.out" "$scratch/panel.out")
source "$(dirname "$0")/gui/ports.sh"

start_example_server "$server" "$make_config"

export ZELM_CONTROL_REGISTRY="$scratch/controls.reg"
for library in "${libraries[@]}"; do
  "$panel" --register "$library" >/dev/null || fail "registering $library"
done

url="http://127.0.0.1:$http_port/zelm/soap/"
cat >"$scratch/panel.zpl" <<PANEL
ZELM panel 1
size 520 240
user operator
control {6FE7B51D-ED97-47B9-BE5D-6F074813652D} 20 20 240 50
bind $url TEST DA 0 -1
long Orientation 1
double MappingInputMin 0
double MappingInputMax 4095
double MappingOutputMin -10
double MappingOutputMax 10
end
control {6DC2AFF7-E84E-4B72-9EDB-D6C530597835} 20 100 240 30
bind $url TEST AD 4 -1
end
control {9659CC0C-097E-4976-BE8A-900F60C96839} 300 20 200 200
bind $url TEST AD 4 -1
long OuterRadius 90
end
PANEL

readback_request='<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:ns1="urn:zelm"><SOAP-ENV:Body><ns1:DAReadback><channel>0</channel></ns1:DAReadback></SOAP-ENV:Body></SOAP-ENV:Envelope>'
readback() { curl -s --max-time 5 -u "operator:$password" --data "$readback_request" "${url}TEST"; }

ZELM_PASSWORD="$password" start_panel '^ZELM Panel - panel.zpl \(connected\)$' "$panel" --connect "$scratch/panel.zpl"

# Where to look, in panel coordinates. The bar runs along x; the middle of
# its length is lit only when the value is past the middle of the range. The
# gauge's needle turns clockwise about (400, 118): the face at (420, 107) is
# under it only near the top of the range, and white below that.
bar_region='30x6+125+112'
needle_region='3x3+419+106'
# The greatest green of the bar's middle, and the least green near the
# needle's tip (the needle is red, the face white).
look() {
  import -window "$win" "$screenshot" &&
    echo "$(convert "$screenshot" -crop "$bar_region" -channel G -separate -format '%[fx:int(255*maxima)]' info:)" \
      "$(convert "$screenshot" -crop "$needle_region" -channel G -separate -format '%[fx:int(255*minima)]' info:)"
}
export -f look readback
export win screenshot bar_region needle_region readback_request url password

# Presses at x `from` of the panel, drags to x `to` in two moves, releases.
drag() {
  xdotool mousemove --window "$win" --sync "$1" 45 mousedown 1 \
    mousemove --window "$win" --sync $((($1 + $2) / 2)) 45 mousemove --window "$win" --sync "$2" 45 mouseup 1 ||
    fail "a drag from x $1 to x $2"
}

# How many pixels of the groove's row at panel y 25 are white, from the last
# look: all but the knob's while the slider is enabled, none while it is grey.
groove_white() { convert "$screenshot" -crop 234x1+23+25 txt:- | grep -c '#FFFFFF' || true; }
# Where the slider's knob is: its centre line is the first black pixel of the
# groove's middle row (panel y 34, the groove's inside x 23 to 256).
knob_x() {
  import -window "$win" "$screenshot" &&
    convert "$screenshot" -crop 234x1+23+34 txt:- | awk -F'[,:]' '/#000000/ { print $1 + 23; exit }'
}
readback_is() { readback | grep -q "<value>$1</value>"; }
export -f groove_white knob_x readback_is
# Waits until the knob is drawn at x; a knob is redrawn a while after the
# event that moves it.
knob_shown_at() {  # x what
  bounded bash -c 'until [ "$(knob_x)" = "$1" ]; do :; done' - "$1" || fail "the knob $2, x $1: $(knob_x)"
}

# Presses at x `from` of the panel and drags in `steps` moves of `step`
# pixels, then releases where the last move went (a synchronous move to
# where the pointer already is would wait some 15 seconds for a motion).
drag_in_steps() {  # from step steps
  local x=$1
  xdotool mousemove --window "$win" --sync "$x" 45 mousedown 1 || fail "a press at x $x"
  for _ in $(seq "$3"); do
    x=$((x + $2))
    xdotool mousemove --window "$win" --sync -- "$x" 45 || fail "a move to x $x"
  done
  xdotool mouseup 1 || fail "a release at x $x"
}

# Readings that the panel's poll took during a drag must neither pull the
# knob back under the pointer nor come back after the release: one drag,
# never repeated, ends at the end of the mapping.
# From the middle of the groove past the right end: code 4095, +10 V on the
# loop-back, every LED lit, the needle at the top.
drag_in_steps 140 10 25
bounded bash -c 'until readback_is 4095 && look | grep -qE "^255 ([0-9]|[0-9][0-9])$"; do :; done' ||
  fail "code 4095, a lit middle bar and the needle near the top after dragging right: $(readback | grep -o "<value>[^<]*</value>") $(look)"

# The knob, now at the right end (20 + 225), past the left end: code 0,
# -10 V, one LED, the needle at the start.
drag_in_steps 245 -10 25
bounded bash -c 'until readback_is 0 && look | grep -qE "^([0-9]|[0-9][0-9]|1[0-4][0-9]) (2[0-4][0-9]|25[0-5])$"; do :; done' ||
  fail "code 0, a dark middle bar and no needle near the top after dragging left: $(readback | grep -o "<value>[^<]*</value>") $(look)"

# Forty one-pixel moves from the track start (20 + 14) move the knob forty
# pixels; its value is 40/211 of the track: 4095 x 40 / 211, truncated.
knob_shown_at 34 "at the track start"
drag_in_steps 34 1 40
bounded bash -c 'until readback_is 776; do :; done' || fail "code 776 after 40 one-pixel moves: $(readback)"
knob_shown_at 74 "40 pixels on"

# A quick drag, two moves past the end, lands there too.
drag 140 400
bounded bash -c 'until readback_is 4095; do :; done' || fail "code 4095 after a quick drag: $(readback)"

# The knob grabbed 4 pixels off its centre toward the end it is dragged to,
# and dragged past that end in small steps, stops at the end: from the right
# end (20 + 225) grabbed at its left, past the left end, code 0; from there
# grabbed at its right, past the right end, code 4095.
knob_shown_at 245 "at the track end"
drag_in_steps 241 -20 12
bounded bash -c 'until readback_is 0; do :; done' || fail "code 0 after a drag of the knob held off its centre: $(readback)"
knob_shown_at 34 "at the track start"
drag_in_steps 38 20 12
bounded bash -c 'until readback_is 4095; do :; done' ||
  fail "code 4095 after a drag of the knob held off its centre: $(readback)"

# The server goes: the title counts the failing channels, the slider greys
# (its groove leaves white), the bar lights nothing and the needle is gone.
kill "$server_pid" || fail "the server stopped"
wait "$server_pid" 2>/dev/null || true
shown_window '^ZELM Panel - panel.zpl \(3 of 3 channels failing\)$' "the failing channels in the title" >/dev/null
# Unlit LEDs of a failed bar are dimmed over its disabled grey: no pure green.
bounded bash -c 'until look | awk '"'"'{ exit !($1 < 255 && $2 == 255) }'"'"' && [ "$(groove_white)" = 0 ]; do :; done' ||
  fail "a dark bar, no needle and a grey slider without the server: $(look) $(groove_white) white"
grep -q "DA 0 of TEST at $url: " "$scratch/panel.out" || fail "the failure on standard error"

# Back again: every control is enabled and shows the server's values.
(cd "$scratch/conf" && exec "$server" --start) >>"$scratch/server.out" 2>&1 &
server_pid=$!
pids+=($server_pid)
shown_window '^ZELM Panel - panel.zpl \(connected\)$' "the panel connected again" >/dev/null
# The server's console window opens over the panel: the panel is raised.
bounded bash -c 'until xdotool windowraise "$win" && look >/dev/null && [ "$(groove_white)" -gt 150 ]; do :; done' ||
  fail "the slider enabled again: $(groove_white) white"

quit_panel

# A slider on D/A channel 0 with the default mapping (codes -32768..32767 as
# -10..10 V, increasing to the left), of which the board takes 0..4095: code
# 0 shows as 0.00015 V, with the knob's centre at x 140. A click on the
# centre writes the code the knob shows; a code the server refuses is
# reported, and the slider takes input again; the report stands until a
# write goes through.
write_code() {  # code
  curl -s --max-time 5 -u "operator:$password" "${url}TEST" \
    --data "${readback_request/<ns1:DAReadback>*<\/ns1:DAReadback>/<ns1:DAConvert><channel>0</channel><value>$1</value></ns1:DAConvert>}" |
    grep -q DAConvertResponse || fail "code $1 written with curl"
}
cat >"$scratch/default.zpl" <<PANEL
ZELM panel 1
size 300 100
user operator
control {6FE7B51D-ED97-47B9-BE5D-6F074813652D} 20 20 240 50
bind $url TEST DA 0 -1
end
PANEL
write_code 0
connected='^ZELM Panel - default.zpl \(connected\)$'
ZELM_PASSWORD="$password" start_panel "$connected" "$panel" --connect "$scratch/default.zpl"
# Every title the window takes, as it takes it: a refusal stands only until
# a write goes through, which may come before a look at the window would.
stdbuf -oL xprop -spy -id "$win" _NET_WM_NAME >"$scratch/titles" 2>&1 &
pids+=($!)
# Waits until the title has been `title` `times` times in all.
title_taken() {  # title times what
  bounded bash -c 'until [ "$(grep -cxF "_NET_WM_NAME(UTF8_STRING) = \"$1\"" "$3")" -ge "$2" ]; do :; done' \
    - "$1" "$2" "$scratch/titles" || fail "$3 in the title: $(cat "$scratch/titles")"
}
refused_title='ZELM Panel - default.zpl (1 of 1 channels failing)'
click() { xdotool mousemove --window "$win" --sync "$1" 45 click 1 || fail "a click at x $1"; }
failures() { grep -c "^DA 0 of TEST at $url: Invalid parameter: VALUE out of range" "$scratch/panel.out" || true; }
export -f failures
export scratch

knob_shown_at 140 "of code 0"
click 140
# Far to the left the knob stands for +9.4 V, code 30903, which is refused.
click 40
title_taken "$refused_title" 1 "the refused write"
grep -q "^DA 0 of TEST at $url: Invalid parameter: VALUE out of range (writing 30903)$" "$scratch/panel.out" &&
  [ "$(failures)" = 1 ] || fail "one refused write, of 30903, on standard error: $(cat "$scratch/panel.out")"
# The next reading puts the knob back on the server's code and enables the
# slider; the title keeps the refusal until a write goes through.
bounded bash -c 'until [ "$(knob_x)" = 140 ] && [ "$(groove_white)" -gt 150 ]; do :; done' ||
  fail "the slider enabled, its knob back at x 140: $(knob_x), $(groove_white) white"
click 140
shown_window "$connected" "a write that goes through in the title" >/dev/null
bounded bash -c 'until readback_is 0; do :; done' || fail "code 0 after clicks on the knob: $(readback)"

# Code 1000 shows as 0.305 V, its knob's centre at x 137, whose own value
# would be code 776. A click there, then one far right (-10 V, refused): the
# server still holds 1000.
write_code 1000
bounded bash -c 'until [ "$(knob_x)" = 137 ]; do :; done' || fail "the knob of code 1000 at x 137: $(knob_x)"
click 137
click 250
title_taken "$refused_title" 2 "the second refused write"
bounded bash -c 'until [ "$(failures)" = 2 ]; do :; done' || fail "the second refused write on standard error"
bounded bash -c 'until readback_is 1000; do :; done' || fail "code 1000 after a click on its knob: $(readback)"

quit_panel
echo "instrument panel test passed"
