#!/usr/bin/env bash
# The container against the server, in real windows, run by run_under_x.sh:
# the example configuration served by zelm-server, both control files
# registered, a panel with a button on digital output port 0 bit 0 and an LED
# on digital input port 0 bit 0 (the TEST board loops the port back). A mouse
# click on the button sets the output and lights the LED; the panel's own menu
# disconnects and quits. Keeps a screenshot.
#
#   panel_program_test.sh ZELM_SERVER ZELM_PANEL BUTTON_LIBRARY LED_LIBRARY MAKE_EXAMPLE_CONFIG SCREENSHOT
set -euo pipefail

server=$(realpath "$1")
panel=$(realpath "$2")
button_library=$(realpath "$3")
led_library=$(realpath "$4")
make_config=$(realpath "$5")
screenshot=$(realpath -m "$6")

source "$(dirname "$0")/gui/scratch.sh"
source "$(dirname "$0")/gui/panel.sh"
failure_logs=("$scratch/conf/zelm.log" "$scratch/server.out" "$scratch/panel.out")
source "$(dirname "$0")/gui/ports.sh"

start_example_server "$server" "$make_config"

# The command line: --help names every form; a form that lacks its file shows
# the usage and fails.
help=$("$panel" --help) || fail "--help ended with $?"
for form in '--connect' '--register LIB' '--unregister LIB' '--render PANEL OUT.png'; do
  grep -qF -- "$form" <<<"$help" || fail "--help names $form: $help"
done
for args in --register --unregister --render "--render $scratch/panel.zpl" --bogus; do
  # shellcheck disable=SC2086
  if "$panel" $args >"$scratch/usage.out" 2>&1; then fail "zelm-panel $args succeeded"; else status=$?; fi
  [ "$status" = 1 ] && grep -q '^usage: zelm-panel' "$scratch/usage.out" || fail "zelm-panel $args: $status $(cat "$scratch/usage.out")"
done

# The registry gains both control files' classes; registering needs no display.
export ZELM_CONTROL_REGISTRY="$scratch/controls.reg"
env -u DISPLAY "$panel" --register "$button_library" >/dev/null || fail "registering the button"
env -u DISPLAY "$panel" --register "$led_library" >/dev/null || fail "registering the LED"
grep -q 'ZELMBUTTONLED.ZELMButtonLEDCtrl.1' "$ZELM_CONTROL_REGISTRY" || fail "button class registered"
grep -q 'ZELMDIGITALLED.ZELMDigitalLEDCtrl.1' "$ZELM_CONTROL_REGISTRY" || fail "LED class registered"

url="http://127.0.0.1:$http_port/zelm/soap/"
cat >"$scratch/panel.zpl" <<PANEL
ZELM panel 1
size 260 100
user operator
control {034D622A-7928-4E3E-AA96-C2E4B6D53C72} 20 20 120 50
bind $url TEST DIOOUT 0 0
end
control {248CC8D4-0B02-4334-BC02-BDA327A604D9} 200 30 20 20
bind $url TEST DIOIN 0 0
end
PANEL

# Drawn without a window, or a display; a damaged panel is refused with its reason.
env -u DISPLAY "$panel" --render "$scratch/panel.zpl" "$scratch/render.png" || fail "rendering the panel"
[ "$(identify -format '%w %h' "$scratch/render.png")" = "260 100" ] || fail "rendered size"
sed 's/^size .*/size wide/' "$scratch/panel.zpl" >"$scratch/damaged.zpl"
"$panel" --render "$scratch/damaged.zpl" "$scratch/damaged.png" 2>"$scratch/render.err" && fail "damaged panel rendered"
grep -qx "The panel $scratch/damaged.zpl was not opened: line 2: \"size WIDTH HEIGHT\" expected" \
  "$scratch/render.err" || fail "damaged panel message: $(cat "$scratch/render.err")"

# The window needs a display, and says so.
if env -u DISPLAY -u WAYLAND_DISPLAY "$panel" "$scratch/panel.zpl" 2>"$scratch/nodisplay.err"; then fail "a window without a display"; fi
grep -q 'needs a display' "$scratch/nodisplay.err" || fail "no display: $(cat "$scratch/nodisplay.err")"

readback_request='<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:ns1="urn:zelm"><SOAP-ENV:Body><ns1:DIOReadbackBit><channel>0</channel><bit>0</bit></ns1:DIOReadbackBit></SOAP-ENV:Body></SOAP-ENV:Envelope>'
readback() { curl -s --max-time 5 -u "operator:$password" --data "$readback_request" "${url}TEST"; }
readback | grep -q '<value>0</value>' || fail "output bit 0 before the click: $(readback)"

# The password reaches the panel through its environment, never its file.
ZELM_PASSWORD="$password" start_panel '^ZELM Panel - panel.zpl \(connected\)$' "$panel" --connect "$scratch/panel.zpl"

# The LED's centre pixel, read off the window; the LED is dark before the click.
led_colour() {
  import -window "$win" "$screenshot" &&
    convert "$screenshot" -format '%[fx:int(255*p{205,35}.r)],%[fx:int(255*p{205,35}.g)],%[fx:int(255*p{205,35}.b)]' info:
}
export -f led_colour
export win screenshot
bounded bash -c 'until [ "$(led_colour)" = "0,0,0" ]; do :; done' || fail "dark LED before the click: $(led_colour)"

eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove --sync $((X + 80)) $((Y + 45)) click 1

export -f readback
export readback_request url password
bounded bash -c 'until readback | grep -q "<value>1</value>"; do :; done' || fail "output bit 1 after the click: $(readback)"
bounded bash -c 'until [ "$(led_colour)" = "0,255,0" ]; do :; done' || fail "LED lit after the click: $(led_colour)"
grep -q "$password" "$scratch/panel.zpl" && fail "the password found its way into the panel"

# The menu of the panel's empty space, by the pointer and its keys: Quit is
# its last item, Disconnect the one above it (Connect, disabled, is passed).
panel_menu() {  # keys...
  local shown
  shown=$(search_windows --onlyvisible --class zelm-panel | wc -l)
  eval "$(xdotool getwindowgeometry --shell "$win")"
  xdotool windowactivate --sync "$win" mousemove --sync $((X + 240)) $((Y + 10)) click 3
  bounded bash -c "until [ \"\$(search_windows --onlyvisible --class zelm-panel | wc -l)\" -gt $shown ]; do :; done" ||
    fail "the panel's menu shown"
  xdotool key "$@"
}
panel_menu Up Up Return
bounded bash -c 'until [ "$(xdotool getwindowname "$1")" = "ZELM Panel - panel.zpl" ]; do :; done' - "$win" ||
  fail "Disconnect from the menu: $(xdotool getwindowname "$win")"
panel_menu Up Return
bounded tail --pid="$panel_pid" -f /dev/null || fail "Quit from the menu did not end the panel"

# The registry loses both control files' classes.
"$panel" --unregister "$button_library" >/dev/null || fail "unregistering the button"
"$panel" --unregister "$led_library" >/dev/null || fail "unregistering the LED"
grep -q '	' "$ZELM_CONTROL_REGISTRY" && fail "classes left in the registry: $(cat "$ZELM_CONTROL_REGISTRY")"
# A file that is not registered has nothing to remove: exit 5.
if "$panel" --unregister "$led_library" 2>"$scratch/unregister.err"; then fail "unregistered twice"; else status=$?; fi
[ "$status" = 5 ] && grep -q "^No class of .* is registered: nothing was unregistered$" "$scratch/unregister.err" ||
  fail "unregistering again: $status $(cat "$scratch/unregister.err")"
echo "panel program test passed"
