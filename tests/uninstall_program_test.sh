#!/usr/bin/env bash
# vrx-uninstall as the operator runs it, run by run_under_x.sh on simulated
# roots of every family, read from the screen: the title (the window's name);
# "Cancel" pressed by Enter (the focus is on it), by a click, by Esc or by the
# close box changing nothing; a click on "UnInstall", each progress text and
# the box it ends with; a removal that fails and a second run that finishes
# it; the runs that end before the dialog opens. Nothing outside the roots
# changes. Keeps a screenshot of the dialog in the build directory.
#
# A window's text is read by comparing its pixels with those of the expected
# text drawn by the same toolkit on the same X server (SCREEN_REFERENCE, its
# windows set apart at the top left of the screen). OCR was tried: it took
# seconds a window and misread letters ("UnInstall" as "Uninstall").
#
#   uninstall_program_test.sh VRX_UNINSTALL MAKE_WINDOWS_ROOT SCREENSHOT SCREEN_REFERENCE
set -euo pipefail

program=$(realpath "$1")
make_root=$(realpath "$2")
screenshot=$(realpath -m "$3")
reference=$(realpath "$4")

source "$(dirname "$0")/gui/scratch.sh"

root=
fail() {
  echo "FAILED: $*" >&2
  if [ -n "$root" ] && [ -f "$root/journal" ]; then
    echo "--- $root/journal" >&2
    cat "$root/journal" >&2
  fi
  exit 1
}

# Every wait is on an event, bounded by `timeout`.
bounded() { timeout 20 "$@"; }

# Names, kinds, link targets and contents of a tree; the journal aside.
tree_hash() {
  (
    cd "$1"
    find . -path ./journal -prune -o -path ./hold -prune -o -printf '%p %y %l\n' | LC_ALL=C sort
    find . -path ./journal -prune -o -path ./hold -prune -o -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum
  ) | sha256sum
}

# $scratch/outside stands for the rest of the machine: a file named like a
# driver, which a root's link points to.
mkdir -p "$scratch/outside"
echo "not part of any simulated system" >"$scratch/outside/windrvr.sys"
outside_hash=$(tree_hash "$scratch/outside")

new_root() {
  root=$scratch/$1
  "$make_root" "$root" "$2"
}

run_program() {
  VRX_WINDOWS_ROOT=$root "$program" >>"$scratch/program.out" 2>&1 &
  pid=$!
  pids+=("$pid")
}

# A visible window of process $1 named $2 (a pattern). A search that meets a
# window going away (the progress window when the box opens) fails: the wait
# searches again.
window_of() {
  bounded sh -c 'until win=$(xdotool search --all --onlyvisible --pid "$1" --name "$2" 2>/dev/null | head -1) &&
    [ -n "$win" ]; do :; done; echo "$win"' - "$1" "$2"
}
# The program's visible window named $1.
window_named() { window_of "$pid" "^$1\$"; }

# Presses a key in the window named $1.
key_in() {
  local win
  win=$(window_named "$1") || true
  [ -n "$win" ] || fail "window \"$1\""
  xdotool windowactivate --sync "$win" key "$2"
}
press_enter_in() { key_in "$1" Return; }

expect_exit() {
  bounded tail --pid="$pid" -f /dev/null || fail "the program did not end ($2)"
  local code=0
  wait "$pid" || code=$?
  [ "$code" = "$1" ] || fail "exit code $code, not $1 ($2)"
}

# Clicks the point ($2, $3) in dialog units of the 287 by 111 dialog named $1.
click_at() {
  local win
  win=$(window_named "$1") || true
  [ -n "$win" ] || fail "window \"$1\""
  eval "$(xdotool getwindowgeometry --shell "$win")"
  xdotool mousemove --window "$win" --sync $((WIDTH * $2 / 287)) $((HEIGHT * $3 / 111)) click 1
  # Away from every window, so that no button shows the pointer over it.
  xdotool mousemove --sync 1020 760
}
# "UnInstall" sits at 205,85 and "Cancel" at 10,85, 70 by 20 each.
click_uninstall() { click_at "$1" 240 95; }
click_cancel() { click_at "$1" 45 95; }

# Waits until window $1 shows what SCREEN_REFERENCE draws for the rest of
# the arguments, pixel for pixel. The reference opens at the top left, clear
# of the program's windows, which open centred. Both may still be drawing:
# both are read again until they agree.
shows() {
  local win=$1
  shift
  "$reference" "$@" >>"$scratch/reference.out" 2>&1 &
  local rpid=$!
  pids+=("$rpid")
  local expected
  expected=$(window_of "$rpid" '.*') || true
  [ -n "$expected" ] || fail "reference window for $*"
  xdotool windowmove --sync "$expected" 0 0
  local until=$((SECONDS + 20))
  while [ "$SECONDS" -lt "$until" ]; do
    if import -window "$win" "$scratch/seen.png" 2>/dev/null &&
      import -window "$expected" "$scratch/expected.png" 2>/dev/null &&
      [ "$(compare -metric AE "$scratch/seen.png" "$scratch/expected.png" null: 2>&1)" = 0 ]; then
      kill "$rpid"
      wait "$rpid" 2>/dev/null || true
      return 0
    fi
  done
  cp "$scratch/seen.png" "${screenshot%.png}-seen.png"
  cp "$scratch/expected.png" "${screenshot%.png}-expected.png"
  fail "the window does not show: $* (${screenshot%.png}-seen.png, -expected.png)"
}

# The program's box named $1 shows the text $2.
box_shows() {
  local box
  box=$(window_named "$1") || true
  [ -n "$box" ] || fail "box \"$1\""
  shows "$box" box "$1" "$2"
}

title() { echo "$1 VRX Halcora UnInstaller v1\\.0"; }

unsupported='This program will not run on your operating system.  Contact support@tarnwell.example for help.'
not_installed='VRXLIB is either not currently installed, or you do not have access to delete the system files.  Contact your administrator or support@tarnwell.example for more help.'

# Each family: its title; Enter presses "Cancel" and nothing changes.
for family in 95:"Windows 95" 98:"Windows 98" nt4:"Windows NT 4\\.0" 2000:"Windows 2000" xp:"Windows XP"; do
  new_root "cancel-${family%%:*}" "${family%%:*}"
  before=$(tree_hash "$root")
  run_program
  win=$(window_named "$(title "${family#*:}")") || true
  [ -n "$win" ] || fail "title of ${family#*:}"
  if [ "${family%%:*}" = xp ]; then
    import -frame -window "$win" "$screenshot" || fail "screenshot"
  fi
  press_enter_in "$(title "${family#*:}")"
  expect_exit 0 "Enter in the ${family#*:} dialog"
  [ "$(tree_hash "$root")" = "$before" ] || fail "Enter changed the ${family#*:} root"
done

# Esc, the close box (the window manager's Close, as its button does) and a
# click on "Cancel" end the dialog as Enter does.
xp_title=$(title "Windows XP")
escape() { key_in "$xp_title" Escape; }
close_box() { key_in "$xp_title" alt+F4; }
cancel() { click_cancel "$xp_title"; }
for way in escape close_box cancel; do
  new_root "cancel-xp-$way" xp
  before=$(tree_hash "$root")
  run_program
  "$way"
  expect_exit 0 "$way"
  [ "$(tree_hash "$root")" = "$before" ] || fail "$way changed the root"
done

# UnInstall on each family: each step's progress text on screen, then the box.
# The root's hold keeps each wait and each deletion until the test has read
# the screen.
uninstall_watched() { # family title
  mkfifo "$root/hold"
  exec 7<>"$root/hold"
  run_program
  click_uninstall "$(title "$2")"
  local progress
  progress=$(window_of "$pid" '^$') || true
  [ -n "$progress" ] || fail "progress window on $2"
  shows "$progress" progress 'Unregistering WinDriver...'
  echo >&7
  shows "$progress" progress 'Unregistering vrxlibkp...'
  echo >&7
  shows "$progress" progress 'Deleting files...'
  echo >&7
  echo >&7
  exec 7>&-
}
for family in 95:"Windows 95" 98:"Windows 98" nt4:"Windows NT 4\\.0" 2000:"Windows 2000" xp:"Windows XP"; do
  new_root "click-${family%%:*}" "${family%%:*}"
  uninstall_watched "${family%%:*}" "${family#*:}"
  box_shows Notice "VRXLIB Removed!"
  press_enter_in Notice
  expect_exit 0 "UnInstall on ${family#*:}"
done

# What the removal did on XP: stop, wait, delete each service, then the files.
root=$scratch/click-xp
expected='ControlService "WinDriver" stop -> ok stopped
Sleep 1000 -> ok
DeleteService "WinDriver" -> ok deleted
ControlService "vrxlibkp" stop -> ok stopped
Sleep 1000 -> ok
DeleteService "vrxlibkp" -> ok deleted
SHFileOperation delete "C:\WINDOWS\system32\drivers\windrvr.sys" flags=0x0e10 -> ok
SHFileOperation delete "C:\WINDOWS\system32\drivers\vrxlibkp.sys" flags=0x0e10 -> ok'
[ "$(grep -E '^(ControlService|Sleep|DeleteService|SHFileOperation) ' "$root/journal")" = "$expected" ] ||
  fail "the steps of the removal on XP"
services=$root/registry/HKEY_LOCAL_MACHINE/System/CurrentControlSet/Services
for gone in "$services/WinDriver" "$services/vrxlibkp" "$root/c/WINDOWS/system32/drivers/windrvr.sys" \
  "$root/c/WINDOWS/system32/drivers/vrxlibkp.sys"; do
  [ ! -e "$gone" ] || fail "$gone is still there"
done
[ -e "$services/Beep" ] && [ -e "$root/c/WINDOWS/system32/drivers/beep.sys" ] || fail "another driver went too"
root=$scratch/click-98
[ -z "$(find "$root/c/WINDOWS/SYSTEM/VMM32" -type f)" ] || fail "VxD files left on Windows 98"

# A service that refuses to stop: the error box with the error's words, exit
# code 3, its file kept; once it stops, a second run finishes the removal.
new_root refuse 2000
printf 'state=running\nstop=refuse\n' >"$root/services/WinDriver"
refused="Could not stop WinDriver (error 1052: The requested control is not valid for this service.)
Kept C:\WINNT\system32\drivers\windrvr.sys; run the uninstaller again to finish."
run_program
click_uninstall "$(title "Windows 2000")"
box_shows Error "$refused"
press_enter_in Error
expect_exit 3 "a service that refuses to stop"
[ -e "$root/c/WINNT/system32/drivers/windrvr.sys" ] || fail "the running driver's file went"
printf 'state=running\nstop=accept\nmarked_for_deletion=1\n' >"$root/services/WinDriver"
run_program
click_uninstall "$(title "Windows 2000")"
box_shows Notice "VRXLIB Removed!"
press_enter_in Notice
expect_exit 0 "the second run after a failed removal"
[ ! -e "$root/c/WINNT/system32/drivers/windrvr.sys" ] || fail "the second run left the driver's file"

# Runs that end before the dialog opens, with their box and nothing changed.
ends_early() { # family exit-code reason change box
  new_root "early-$1-$4" "$1"
  "$4"
  local before
  before=$(tree_hash "$root")
  run_program
  box_shows Error "${!5}"
  press_enter_in Error
  expect_exit "$2" "$3"
  [ "$(tree_hash "$root")" = "$before" ] || fail "$3 changed the root"
}
drop_plugin() { rm "$root/c/WINDOWS/system32/drivers/vrxlibkp.sys"; }
link_out() { ln -sf "$scratch/outside/windrvr.sys" "$root/c/WINDOWS/system32/drivers/windrvr.sys"; }
drop_version() { rm "$root/version"; }
climb_windir() { echo 'windir=C:\WINDOWS\..\..' >>"$root/version"; }
ends_early xp 2 "plug-in file missing" drop_plugin not_installed
ends_early xp 2 "driver file a link out of the root" link_out not_installed
ends_early nt6 1 "a newer NT" true unsupported
ends_early xp 1 "no version file" drop_version unsupported
ends_early xp 1 "a Windows directory with .." climb_windir unsupported

# No root at all.
root=
(unset VRX_WINDOWS_ROOT && exec "$program") >>"$scratch/program.out" 2>&1 &
pid=$!
pids+=("$pid")
box_shows Error "$unsupported"
press_enter_in Error
expect_exit 1 "no root"

[ "$(tree_hash "$scratch/outside")" = "$outside_hash" ] || fail "something outside the roots changed"
echo "uninstall program test passed"
