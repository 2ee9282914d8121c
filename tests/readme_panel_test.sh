#!/usr/bin/env bash
# The README's instrument panel, taken from the README as a user copies it:
# `zelm-panel --render` accepts it, and the gauge's default dial lies whole
# inside its control (the control's top row shows the background above the
# dial's rim). Needs no display.
#
#   readme_panel_test.sh README ZELM_PANEL SLIDER_LIBRARY BARGRAPH_LIBRARY GAUGE_LIBRARY
set -euo pipefail

readme=$(realpath "$1")
panel=$(realpath "$2")

source "$(dirname "$0")/gui/scratch.sh"
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# The first fenced block after the paragraph that introduces the instruments.
awk '/^Instruments on the TEST board/ { found = 1 }
     found && /^```/ { if (inside) exit; inside = 1; next }
     inside { print }' "$readme" >"$scratch/panel.zpl"
[ -s "$scratch/panel.zpl" ] || fail "no instrument panel in the README"

export ZELM_CONTROL_REGISTRY="$scratch/controls.reg"
for library in "$3" "$4" "$5"; do
  env -u DISPLAY "$panel" --register "$library" >/dev/null || fail "registering $library"
done
env -u DISPLAY "$panel" --render "$scratch/panel.zpl" "$scratch/panel.png" 2>"$scratch/render.err" ||
  fail "--render refused the README's panel: $(cat "$scratch/render.err")"

# The gauge's place, from its line in the panel.
read -r x y w h < <(sed -n 's/^control {9659CC0C-097E-4976-BE8A-900F60C96839} //p' "$scratch/panel.zpl")
[ -n "$h" ] || fail "no gauge in the README's panel"
pixel() { convert "$scratch/panel.png" -format "%[pixel:p{$1,$2}]" info:; }
middle=$((x + w / 2))
background=$(pixel 1 1)
[ "$(pixel "$middle" "$y")" = "$background" ] ||
  fail "the gauge's dial is cut at the top: $(pixel "$middle" "$y") where the background $background shows"
# And the rim is there below it, a dark grey, inside the control's upper half.
convert "$scratch/panel.png" -crop "1x$((h / 2))+$middle+$y" +repage -depth 8 txt:- |
  grep -qE '#([1-7][0-9A-F])\1\1' || fail "no rim of the dial in the gauge's upper half"
echo "README panel test passed"
