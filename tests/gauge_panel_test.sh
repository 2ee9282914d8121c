#!/usr/bin/env bash
# The gauge in the container, in real windows, run by run_under_x.sh: its
# control file registered, a panel holding a gauge, the gauge's
# "Properties..." chosen from its menu with the mouse and the keyboard; on
# the stock font page a larger bold size typed and applied, and the labels
# redrawn larger; then a start angle typed on the Position page and applied,
# the sheet closed with Escape, and the gauge redrawn with its face starting
# at the new angle. Keeps screenshots of both pages.
#
#   gauge_panel_test.sh ZELM_PANEL GAUGE_LIBRARY SCREENSHOT [FONT_PAGE_SCREENSHOT]
set -euo pipefail

panel=$(realpath "$1")
gauge_library=$(realpath "$2")
screenshot=$(realpath -m "$3")
font_screenshot=$(realpath -m "${4:-${3%.png}-font.png}")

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

# The black pixels of the dial's upper half: the ticks and the labels.
ink() {
  import -window "$1" "$scratch/ink.png" &&
    convert "$scratch/ink.png" -crop 240x130+20+20 +repage -fill white +opaque black \
      -format "%[fx:round((1-mean)*w*h)]" info:
}
export -f ink

# A right click on the gauge opens its menu; its first entry is
# "Properties...". Sets sheet, WIDTH and HEIGHT.
sheet_title='^ZELMAnalogGauge Control Properties$'
open_sheet() {
  xdotool windowactivate --sync "$win"
  xdotool mousemove --window "$win" --sync 150 210 click 3
  bounded bash -c 'until [ "$(search_windows --onlyvisible --class zelm-panel | wc -l)" -ge 2 ]; do :; done' ||
    fail "the gauge's menu shown"
  xdotool key Down Return
  sheet=$(shown_window "$sheet_title" "the gauge's sheet")
  eval "$(xdotool getwindowgeometry --shell "$sheet")"
}
# Apply is the last button, in the sheet's bottom right corner; Escape closes.
apply_and_close() {
  xdotool mousemove --window "$sheet" --sync $((WIDTH - 45)) $((HEIGHT - 22)) click 1
  xdotool key Escape
  bounded bash -c 'while search_windows --onlyvisible --name "$1" >/dev/null; do :; done' - "$sheet_title" ||
    fail "Escape did not close the sheet"
}
# Waits until the sheet's pixel at (x, y) is white: an edit box shown.
wait_white() {  # x y what
  bounded bash -c 'until [ "$(pixel "$@")" = "255,255,255" ]; do :; done' - "$sheet" "$1" "$2" ||
    fail "$3 shown: $(pixel "$sheet" "$1" "$2")"
}

# The fifth page, the stock font page, four pages on with the keyboard. Its
# Size box is at (140, 22) in dialog units of the 8-point font (7 x 13
# pixels a character): (252, 78) from the page, itself at (7, 42) in the
# sheet. Tab goes on to "Bold", Space ticks it.
labels_before=$(ink "$win")
open_sheet
xdotool windowactivate --sync "$sheet" key ctrl+Next ctrl+Next ctrl+Next ctrl+Next
size_x=287 size_y=88
wait_white $size_x $size_y "the Size box"
xdotool mousemove --window "$sheet" --sync $size_x $size_y click 1
xdotool key ctrl+a
xdotool type --delay 20 "24"
xdotool key Tab space
import -window "$sheet" "$font_screenshot" || fail "screenshot of the font page"
apply_and_close
# 24 points bold: the labels' ink at least half as much again.
bounded bash -c 'until [ "$(ink "$1")" -ge $(($2 * 3 / 2)) ]; do :; done' - "$win" "$labels_before" ||
  fail "the labels in 24 points bold: $(ink "$win") black pixels, $labels_before before"
import -window "$win" "${font_screenshot%.png}-applied.png" || fail "screenshot of the gauge in its new font"

open_sheet

# The Start Angle box is the upper right one of the Position page, at
# (195, 15) in dialog units. It is clicked once it shows, so that no focus
# the sheet sets as it opens takes the typed keys elsewhere.
start_x=$((WIDTH - 50)) start_y=74
wait_white $start_x $start_y "the Start Angle box"
xdotool windowactivate --sync "$sheet"
xdotool mousemove --window "$sheet" --sync $start_x $start_y click 1
xdotool key ctrl+a
xdotool type --delay 20 "230"
import -window "$sheet" "$screenshot" || fail "screenshot of the sheet"
apply_and_close
bounded bash -c 'until [ "$(pixel "$@")" = "212,208,200" ]; do :; done' - "$win" $face_x $face_y ||
  fail "the background at 205 degrees after Apply: $(pixel "$win" $face_x $face_y)"

quit_without_saving
echo "gauge panel test passed"
