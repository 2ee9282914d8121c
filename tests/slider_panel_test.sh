#!/usr/bin/env bash
# Two sliders against the server, in real windows, run by run_under_x.sh: the
# example configuration served by zelm-server; D/A channel 0 holds code 3108
# and channel 1 code 1000. The first slider shows channel 0 with codes
# 0..4095 as -10..10 V; its Data Mapping page, opened from its menu, maps
# 0..4095 to 0..100 on a scale of 0..100: the knob stays where 75.9 % of the
# scale is, and a click on it writes 3108 again. The second slider, on
# channel 1, is saved disabled: connected, it stays grey and shows the
# channel's code, and a click on it moves nothing and writes nothing. Last, a
# colour button of the sheet keeps showing its focus after its colour popup
# closes. Keeps a screenshot of the sheet and of the panel.
#
#   slider_panel_test.sh ZELM_SERVER ZELM_PANEL SLIDER_LIBRARY MAKE_EXAMPLE_CONFIG SCREENSHOT
set -euo pipefail

server=$(realpath "$1")
panel=$(realpath "$2")
slider_library=$(realpath "$3")
make_config=$(realpath "$4")
screenshot=$(realpath -m "$5")

source "$(dirname "$0")/gui/scratch.sh"
source "$(dirname "$0")/gui/panel.sh"
failure_logs=("$scratch/conf/zelm.log" "$scratch/server.out" "$scratch/panel.out")
failure_screenshot=$screenshot
source "$(dirname "$0")/gui/ports.sh"

start_example_server "$server" "$make_config"

export ZELM_CONTROL_REGISTRY="$scratch/controls.reg"
"$panel" --register "$slider_library" >/dev/null || fail "registering the slider"

url="http://127.0.0.1:$http_port/zelm/soap/"
envelope() { echo "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:ns1=\"urn:zelm\"><SOAP-ENV:Body>$1</SOAP-ENV:Body></SOAP-ENV:Envelope>"; }
call() { curl -s --max-time 5 -u "operator:$password" --data "$(envelope "$1")" "${url}TEST"; }
write_code() {  # channel code
  call "<ns1:DAConvert><channel>$1</channel><value>$2</value></ns1:DAConvert>" | grep -q DAConvertResponse ||
    fail "code $2 written to D/A channel $1 with curl"
}
readback_is() {  # channel code
  call "<ns1:DAReadback><channel>$1</channel></ns1:DAReadback>" | grep -q "<value>$2</value>"
}
readback() { call "<ns1:DAReadback><channel>$1</channel></ns1:DAReadback>" | grep -o '<value>[^<]*</value>'; }
# The D/A writes the server has taken: each request leaves a line in its log.
writes() { grep -c 'ZELM DAConvert: Got request' "$scratch/conf/zelm.log" || true; }
export -f envelope call readback_is writes
export url password scratch

write_code 0 3108
write_code 1 1000

# A slider 240 x 50 at (20, top) on D/A channel `channel`, codes 0..4095 as
# -10..10 V, increasing to the right, with more property lines if given.
slider() {  # top channel [property-line]
  printf 'control {6FE7B51D-ED97-47B9-BE5D-6F074813652D} 20 %d 240 50\nbind %s TEST DA %d -1\n%s' "$1" "$url" "$2" \
    "${3:+$3$'\n'}"
  printf 'long Orientation 1\ndouble MappingInputMin 0\ndouble MappingInputMax 4095\n'
  printf 'double MappingOutputMin -10\ndouble MappingOutputMax 10\nend\n'
}
{
  printf 'ZELM panel 1\nsize 280 180\nuser operator\n'
  slider 20 0
  slider 100 1 'bool Enabled 0'
} >"$scratch/panel.zpl"

ZELM_PASSWORD="$password" start_panel '^ZELM Panel - panel.zpl \(connected\)$' "$panel" --connect "$scratch/panel.zpl"
xdotool windowmove --sync "$win" 0 0

# Each slider is 240 wide: its track runs from 14 to 225, 211 pixels, and a
# code c of 0..4095 puts the knob's centre at 14 + trunc(211 c / 4095) from
# the slider's left, 20 on the panel. The knob's centre line is the first
# pixel in the knob's line colour (black, grey while disabled) of the
# groove's middle row (y 14 of the slider), whose inside is x 3 to 236.
knob_x() {  # slider-top line-colour
  import -window "$win" "$scratch/panel.png" &&
    convert "$scratch/panel.png" -crop "234x1+23+$(($1 + 14))" txt:- | awk -F'[,:]' "/$2/ { print \$1 + 23; exit }"
}
# White pixels of a groove's upper row: none while the slider is grey.
groove_white() {  # slider-top
  import -window "$win" "$scratch/panel.png" &&
    convert "$scratch/panel.png" -crop "234x1+23+$(($1 + 5))" txt:- | grep -c '#FFFFFF' || true
}
export -f knob_x groove_white
export win
at_3108=$((20 + 14 + 211 * 3108 / 4095)) at_1000=$((20 + 14 + 211 * 1000 / 4095))
bounded bash -c 'until [ "$(knob_x 20 "#000000")" = "$1" ]; do :; done' - $at_3108 ||
  fail "the first knob at code 3108, x $at_3108: $(knob_x 20 '#000000')"
bounded bash -c 'until [ "$(knob_x 100 "#808080")" = "$1" ]; do :; done' - $at_1000 ||
  fail "the disabled knob at code 1000, x $at_1000: $(knob_x 100 '#808080')"
[ "$(groove_white 100)" = 0 ] || fail "the slider saved disabled drawn enabled once connected"

# The first slider's menu; its first item opens the sheet, which is moved
# apart from the panel and from where the menu was. Sets sheet.
sheet_title='^ZELMSlider Control Properties$'
open_sheet() {
  xdotool mousemove --window "$win" --sync 60 45 click 3
  bounded bash -c 'until [ "$(search_windows --onlyvisible --class zelm-panel | wc -l)" -ge 2 ]; do :; done' ||
    fail "the slider's menu shown"
  xdotool key Down Return
  sheet=$(shown_window "$sheet_title" "the slider's sheet")
  xdotool windowmove --sync "$sheet" 300 200
}
open_sheet
eval "$(xdotool getwindowgeometry --shell "$sheet")"

# The third page, Data Mapping, two pages on with the keyboard, which leaves
# the focus on its tab. Tab goes on through the page in its order: "Enable
# Mapping", the first input bound, "4095 maps to", the second input bound,
# "0 maps to", the maximum display value, the minimum.
# Keys are spaced so that a busy machine's toolkit has turned the page or
# moved the focus before the next one comes.
xdotool windowactivate --sync "$sheet" key --delay 150 ctrl+Next ctrl+Next Tab Tab Tab ctrl+a
xdotool type --delay 60 100
xdotool key --delay 150 Tab Tab ctrl+a
xdotool type --delay 60 0
xdotool key --delay 150 Tab ctrl+a
xdotool type --delay 60 100
xdotool key --delay 150 Tab ctrl+a
xdotool type --delay 60 0
import -window "$sheet" "${screenshot%.png}-sheet.png" || fail "screenshot of the sheet"
# Apply is the last button, in the sheet's bottom right corner; Escape closes.
xdotool mousemove --window "$sheet" --sync $((WIDTH - 45)) $((HEIGHT - 22)) click 1
xdotool key Escape
bounded bash -c 'while search_windows --onlyvisible --name "$1" >/dev/null; do :; done' - "$sheet_title" ||
  fail "Escape did not close the sheet"

# 3108 of 0..4095 is 75.9 of 0..100: the knob stands where it stood.
xdotool windowactivate --sync "$win"
bounded bash -c 'until [ "$(knob_x 20 "#000000")" = "$1" ]; do :; done' - $at_3108 ||
  fail "the knob at 75.9 % of the new scale, x $at_3108: $(knob_x 20 '#000000')"

# A click on the disabled slider far from its knob, then one on the first
# knob: the server takes one write, and that is the first slider's 3108.
before=$(writes)
xdotool mousemove --window "$win" --sync 220 125 click 1
xdotool mousemove --window "$win" --sync $at_3108 45 click 1
bounded bash -c 'until [ "$(writes)" -gt "$1" ]; do :; done' - "$before" || fail "the click on the knob written"
[ "$(writes)" = $((before + 1)) ] || fail "one write for two clicks: $(($(writes) - before))"
readback_is 0 3108 || fail "code 3108 after a click on the knob: $(readback 0)"
readback_is 1 1000 || fail "code 1000 on channel 1 after a click on the disabled slider: $(readback 1)"
[ "$(knob_x 100 "#808080")" = $at_1000 ] || fail "the disabled knob moved: $(knob_x 100 '#808080')"
[ "$(groove_white 100)" = 0 ] || fail "the slider saved disabled drawn enabled"
import -window "$win" "$screenshot" || fail "screenshot of the panel"

# The sheet again, on its Colors page, where Tab reaches the tick colour's
# button and then the face colour's, whose swatch is white. Focused, that
# button draws a dotted frame two pixels inside its edge: its button 202 at
# (10, 35) in dialog units, 65 wide, from the page at about (7, 44) in the
# sheet. Space opens its colour popup, Escape closes it: the button keeps
# the focus, and shows it again.
open_sheet
focus_dots() {
  import -window "$1" "$scratch/focus.png" &&
    convert "$scratch/focus.png" -crop "100x3+$((7 + 10 * 7 / 4 + 4))+$((44 + 35 * 13 / 8 + 1))" txt:- |
    grep -c '#000000' || true
}
export -f focus_dots
xdotool windowactivate --sync "$sheet" key ctrl+Next Tab Tab
bounded bash -c 'until [ "$(focus_dots "$1")" -ge 40 ]; do :; done' - "$sheet" ||
  fail "the face colour's button focused: $(focus_dots "$sheet") dots"
shown=$(search_windows --onlyvisible --class zelm-panel | wc -l)
xdotool key space
bounded bash -c 'until [ "$(search_windows --onlyvisible --class zelm-panel | wc -l)" -gt "$1" ]; do :; done' - "$shown" ||
  fail "Space opened the colour popup"
xdotool key Escape
bounded bash -c 'until [ "$(search_windows --onlyvisible --class zelm-panel | wc -l)" -eq "$1" ]; do :; done' - "$shown" ||
  fail "Escape closed the colour popup"
bounded bash -c 'until [ "$(focus_dots "$1")" -ge 40 ]; do :; done' - "$sheet" || {
  import -window "$sheet" "${screenshot%.png}-focus.png"
  fail "the face colour's button shows its focus again after the popup: $(focus_dots "$sheet") dots"
}
xdotool key Escape
bounded bash -c 'while search_windows --onlyvisible --name "$1" >/dev/null; do :; done' - "$sheet_title" ||
  fail "Escape did not close the sheet"

quit_without_saving
echo "slider panel test passed"
