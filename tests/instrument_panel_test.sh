#!/usr/bin/env bash
# The instrument controls against the server, in real windows, run by
# run_under_x.sh: the example configuration served by zelm-server; a panel
# with a slider on D/A channel 0 (codes 0..4095 shown as -10..10 V), a bar
# graph on A/D channel 4, which the TEST board loops back from D/A channel 0,
# and a gauge that the panel feeds from the same channel. Dragging the slider
# with the mouse past each end writes exactly its last code, and the bar and
# the needle follow. Keeps a screenshot.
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

read -r http_port https_port < <(free_ports)
[ -n "$https_port" ] || fail "no free ports"
password=$("$make_config" "$scratch/conf" "$http_port" "$https_port" | sed -n 's/^New password for operator: //p')
[ -n "$password" ] || fail "no password from the example configuration"

(cd "$scratch/conf" && exec "$server" --start) >"$scratch/server.out" 2>&1 &
pids+=($!)
bounded sh -c 'tail -n +1 -F "$1" 2>/dev/null | grep -m1 -qx "Server started"' - "$scratch/conf/zelm.log" ||
  fail '"Server started" in the log file'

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
    mousemove --window "$win" --sync $((($1 + $2) / 2)) 45 mousemove --window "$win" --sync "$2" 45 mouseup 1
}

# The slider writes every value it receives back to its output: a reading
# that the panel's poll took in the middle of a drag can arrive after the
# release and put that value back. Readings reach the controls in the order
# they were taken, so once the bar and the needle show the new value nothing
# older is on its way; a drag undone by such a reading is made again, five
# times at most.
drag_until() {  # from to code look-pattern
  for _ in 1 2 3 4 5; do
    drag "$1" "$2"
    bounded bash -c 'until look | grep -qE "'"$4"'"; do :; done' || continue
    readback | grep -q "<value>$3</value>" && return 0
  done
  return 1
}

# From the middle of the groove past the left end: code 0, -10 V on the
# loop-back, one LED, the needle at the start.
drag_until 140 2 0 '^([0-9]|[0-9][0-9]|1[0-4][0-9]) (2[0-4][0-9]|25[0-5])$' ||
  fail "code 0, a dark middle bar and no needle near the top after dragging left: $(readback | grep -o "<value>[^<]*</value>") $(look)"

# The knob, now at the left end, past the right end: code 4095, +10 V, every
# LED lit, the needle at the top.
drag_until 33 300 4095 '^255 ([0-9]|[0-9][0-9])$' ||
  fail "code 4095, a lit middle bar and the needle near the top after dragging right: $(readback | grep -o "<value>[^<]*</value>") $(look)"

xdotool windowactivate --sync "$win" key ctrl+q
bounded tail --pid="$panel_pid" -f /dev/null || fail "Ctrl+Q did not end the panel"
echo "instrument panel test passed"
