#!/usr/bin/env bash
# A control's property sheet opened from the container, in real windows, run
# by run_under_x.sh: a panel with one slider; the right mouse button and
# "Properties..." open the slider's sheet on its Settings page; keys clear
# "Use Ticks" and Apply; the slider is drawn again without its ticks while the
# sheet stays open; quitting then asks to save the change. Keeps a
# screenshot of the sheet and of the panel after.
#
#   panel_properties_test.sh ZELM_PANEL SLIDER_LIBRARY SHEET_SCREENSHOT PANEL_SCREENSHOT
set -euo pipefail

panel=$(realpath "$1")
slider_library=$(realpath "$2")
sheet_screenshot=$(realpath -m "$3")
panel_screenshot=$(realpath -m "$4")

source "$(dirname "$0")/gui/scratch.sh"
source "$(dirname "$0")/gui/panel.sh"

export ZELM_CONTROL_REGISTRY="$scratch/controls.reg"
"$panel" --register "$slider_library" >/dev/null || fail "registering the slider"

# A horizontal slider 60 pixels high with its ticks below the groove, in the
# lowest 20 pixels.
cat >"$scratch/panel.zpl" <<PANEL
ZELM panel 1
size 260 100
control {6FE7B51D-ED97-47B9-BE5D-6F074813652D} 20 20 200 60
end
PANEL

start_panel '^ZELM Panel - panel.zpl$' "$panel" "$scratch/panel.zpl"
xdotool windowmove --sync "$win" 0 0

# Black pixels in the tick band of the slider, read off the window.
tick_pixels() {
  import -window "$win" "$panel_screenshot" &&
    convert "$panel_screenshot" -crop 70x18+25+62 +repage txt:- | grep -c "#000000" || true
}
export -f tick_pixels
export win panel_screenshot
bounded bash -c 'until [ "$(tick_pixels)" -gt 0 ]; do :; done' || fail "ticks drawn before the change"

# The menu opens on the right mouse button; its first item is "Properties...".
windows() { search_windows --onlyvisible --class zelm-panel | wc -l; }
export -f windows
shown=$(windows)
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove --sync $((X + 120)) $((Y + 40)) click 3
bounded bash -c "until [ \"\$(windows)\" -gt $shown ]; do :; done" || fail "menu shown"
xdotool key Down Return

sheet_title='^ZELMSlider Control Properties$'
sheet=$(shown_window "$sheet_title" "slider sheet")
# Apart from the panel: a covered window reads back black.
xdotool windowmove --sync "$sheet" 0 300
import -window "$sheet" "$sheet_screenshot" || fail "sheet screenshot"

# The sheet opens with its first tab, "Settings", focused: Tab reaches the
# direction box, then "Use Ticks", which Space clears; Alt+A is Apply.
xdotool windowactivate --sync "$sheet" key Tab Tab space alt+a
bounded bash -c 'until [ "$(tick_pixels)" -eq 0 ]; do :; done' || fail "slider drawn without ticks after Apply"
search_windows --onlyvisible --name "$sheet_title" >/dev/null || fail "Apply closed the sheet"

xdotool windowactivate --sync "$sheet" key Escape
bounded bash -c "until ! search_windows --onlyvisible --name '$sheet_title' >/dev/null; do :; done" ||
  fail "Escape did not close the sheet"
# The applied sheet left an edit no file holds: Ctrl+Q asks to save it.
# Escape calls the quit off; "Don't Save" quits and the file stays as it was.
cp "$scratch/panel.zpl" "$scratch/before.zpl"
question=$(ask_to_quit)
xdotool windowactivate --sync "$question" key Escape
bounded bash -c "until ! search_windows --onlyvisible --name '^ZELM Panel$' >/dev/null; do :; done" ||
  fail "Escape did not close the question"
kill -0 "$panel_pid" 2>/dev/null || fail "Escape on the question ended the panel"
quit_without_saving
cmp -s "$scratch/panel.zpl" "$scratch/before.zpl" || fail "Don't Save changed the panel file"
echo "panel properties test passed"
