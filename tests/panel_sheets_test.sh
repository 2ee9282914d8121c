#!/usr/bin/env bash
# Every control's property sheet opened from the container with the mouse and
# the keyboard, in real windows, run by run_under_x.sh: a panel with a
# button-LED, an LED and a bar graph; on each, the right mouse button and
# "Properties..." open the control's sheet, which is kept as a screenshot and
# closed with Escape. (The slider's and the gauge's sheets are opened so by
# their own panel tests; each sheet's values are typed and applied with real
# events in property_sheet_gui_test.)
#
#   panel_sheets_test.sh ZELM_PANEL BUTTONLED_LIBRARY LED_LIBRARY BARGRAPH_LIBRARY SCREENSHOT_DIR
set -euo pipefail

panel=$(realpath "$1")
libraries=("$(realpath "$2")" "$(realpath "$3")" "$(realpath "$4")")
screenshots=$(realpath -m "$5")

source "$(dirname "$0")/gui/scratch.sh"
source "$(dirname "$0")/gui/panel.sh"
failure_screenshot="$screenshots/panel-sheets-failed.png"

export ZELM_CONTROL_REGISTRY="$scratch/controls.reg"
for library in "${libraries[@]}"; do
  "$panel" --register "$library" >/dev/null || fail "registering $library"
done

cat >"$scratch/panel.zpl" <<PANEL
ZELM panel 1
size 400 100
control {034D622A-7928-4E3E-AA96-C2E4B6D53C72} 20 20 120 50
end
control {248CC8D4-0B02-4334-BC02-BDA327A604D9} 170 30 30 30
end
control {6DC2AFF7-E84E-4B72-9EDB-D6C530597835} 230 30 150 30
end
PANEL

start_panel '^ZELM Panel - panel.zpl$' "$panel" "$scratch/panel.zpl"
xdotool windowmove --sync "$win" 0 0

windows() { search_windows --onlyvisible --class zelm-panel | wc -l; }
export -f windows

# Opens the sheet of the control under panel point (x, y) from its menu, whose
# first item is "Properties...", keeps its picture and closes it.
open_sheet() {  # x y type-name screenshot-name
  local before menu sheet sheet_title="^$3 Properties\$"
  before=$(search_windows --onlyvisible --class zelm-panel | sort)
  xdotool windowactivate --sync "$win" mousemove --window "$win" --sync "$1" "$2" click 3
  bounded bash -c "until [ \"\$(windows)\" -gt $(wc -l <<<"$before") ]; do :; done" || fail "menu of the $3 shown"
  # The menu is the window that was not there before; "Properties..." is its
  # first item.
  menu=$(comm -13 <(echo "$before") <(search_windows --onlyvisible --class zelm-panel | sort) | head -1)
  eval "$(xdotool getwindowgeometry --shell "$menu")"
  xdotool mousemove --sync $((X + 30)) $((Y + 12)) click 1
  sheet=$(shown_window "$sheet_title" "$3 sheet")
  # Apart from the panel: a covered window reads back black.
  xdotool windowmove --sync "$sheet" 0 200
  import -window "$sheet" "$screenshots/panel-$4-sheet.png" || fail "$3 sheet screenshot"
  xdotool windowactivate --sync "$sheet" key Escape
  bounded bash -c "until ! search_windows --onlyvisible --name '$sheet_title' >/dev/null; do :; done" ||
    fail "Escape did not close the $3 sheet"
}

open_sheet 185 45 "ZELMDigitalLED Control" led
open_sheet 80 45 "ZELMButtonLED Control" buttonled
open_sheet 300 45 "ZELMDigitalBarGraph Control" bargraph

xdotool windowactivate --sync "$win" key ctrl+q
bounded tail --pid="$panel_pid" -f /dev/null || fail "Ctrl+Q did not end the panel"
echo "panel sheets test passed"
