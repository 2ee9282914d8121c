#!/usr/bin/env bash
# The gauge in the container, in real windows, run by run_under_x.sh: its
# control file registered, a panel holding a gauge, the gauge's
# "Properties..." chosen from its menu with the mouse and the keyboard, a
# start angle typed on the sheet and applied, the sheet closed with Escape,
# and the gauge redrawn with its face starting at the new angle. Keeps a
# screenshot of the sheet.
#
#   gauge_panel_test.sh ZELM_PANEL GAUGE_LIBRARY SCREENSHOT
set -euo pipefail

panel=$(realpath "$1")
gauge_library=$(realpath "$2")
screenshot=$(realpath -m "$3")

source "$(dirname "$0")/gui/scratch.sh"
source "$(dirname "$0")/gui/panel.sh"

export ZELM_CONTROL_REGISTRY="$scratch/controls.reg"
"$panel" --register "$gauge_library" >/dev/null || fail "registering the gauge"
grep -q 'ZELMANALOGGAUGE.ZELMAnalogGaugeCtrl.1' "$ZELM_CONTROL_REGISTRY" || fail "gauge class registered"

cat >"$scratch/panel.zpl" <<PANEL
ZELM panel 1
size 280 280
control {9659CC0C-097E-4976-BE8A-900F60C96839} 10 10 260 260
end
PANEL

start_panel '^ZELM Panel - panel.zpl$' "$panel" "$scratch/panel.zpl"

# A pixel of a window, as "r,g,b".
pixel() {
  import -window "$1" "$scratch/window.png" &&
    convert "$scratch/window.png" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info:
}
export -f pixel
export scratch
# The gauge spans 260 x 260 from (10, 10): its dial centre is (140, 140). At
# 205 degrees and radius 50 lies the face of the default scale (190 to 350),
# and the background once the scale starts at 230.
face_x=94 face_y=118
bounded bash -c 'until [ "$(pixel "$@")" = "255,255,255" ]; do :; done' - "$win" $face_x $face_y ||
  fail "the face at 205 degrees before the change: $(pixel "$win" $face_x $face_y)"

# A right click on the gauge opens its menu; its first entry is "Properties...".
xdotool windowactivate --sync "$win"
xdotool mousemove --window "$win" --sync 150 210 click 3
bounded bash -c 'until [ "$(xdotool search --onlyvisible --class zelm-panel | wc -l)" -ge 2 ]; do :; done' ||
  fail "the gauge's menu shown"
xdotool key Down Return
sheet_title='^ZELMAnalogGauge Control Properties$'
sheet=$(shown_window "$sheet_title" "the gauge's sheet")

# The Start Angle box is the upper right one of the Position page. It is
# clicked once it shows, so that no focus the sheet sets as it opens takes
# the typed keys elsewhere.
eval "$(xdotool getwindowgeometry --shell "$sheet")"
start_x=$((WIDTH - 50)) start_y=88
bounded bash -c 'until [ "$(pixel "$@")" = "255,255,255" ]; do :; done' - "$sheet" $start_x $start_y ||
  fail "the Start Angle box shown: $(pixel "$sheet" $start_x $start_y)"
xdotool windowactivate --sync "$sheet"
xdotool mousemove --window "$sheet" --sync $start_x $start_y click 1
xdotool key ctrl+a
xdotool type --delay 20 "230"
import -window "$sheet" "$screenshot" || fail "screenshot of the sheet"
# Apply is the last button, in the sheet's bottom right corner.
xdotool mousemove --window "$sheet" --sync $((WIDTH - 45)) $((HEIGHT - 22)) click 1
xdotool key Escape
bounded bash -c 'while xdotool search --onlyvisible --name "$1" >/dev/null; do :; done' - "$sheet_title" ||
  fail "Escape did not close the sheet"
bounded bash -c 'until [ "$(pixel "$@")" = "212,208,200" ]; do :; done' - "$win" $face_x $face_y ||
  fail "the background at 205 degrees after Apply: $(pixel "$win" $face_x $face_y)"

xdotool windowactivate --sync "$win" key ctrl+q
bounded tail --pid="$panel_pid" -f /dev/null || fail "Ctrl+Q did not end the panel"
echo "gauge panel test passed"
