#!/usr/bin/env bash
# vrx-uninstall as the operator runs it, run by run_under_x.sh on simulated
# roots of every family: the title, Enter (the focus is on "Cancel") changing
# nothing, a real click on "UnInstall" and the box it ends with, and the runs
# that end before the dialog opens. Nothing outside the roots changes. Keeps a
# screenshot of the dialog in the build directory.
#
#   uninstall_program_test.sh VRX_UNINSTALL MAKE_WINDOWS_ROOT SCREENSHOT
set -euo pipefail

program=$(realpath "$1")
make_root=$(realpath "$2")
screenshot=$(realpath -m "$3")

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
    find . -path ./journal -prune -o -printf '%p %y %l\n' | LC_ALL=C sort
    find . -path ./journal -prune -o -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum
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

window_named() { bounded xdotool search --sync --onlyvisible --name "^$1\$" 2>/dev/null | head -1; }

# Presses Enter in the window named $1 (its focused button).
press_enter_in() {
  local win
  win=$(window_named "$1") || true
  [ -n "$win" ] || fail "window \"$1\""
  xdotool windowactivate --sync "$win" key Return
}

expect_exit() {
  bounded tail --pid="$pid" -f /dev/null || fail "the program did not end ($2)"
  local code=0
  wait "$pid" || code=$?
  [ "$code" = "$1" ] || fail "exit code $code, not $1 ($2)"
}

click_uninstall() {
  local win
  win=$(window_named "$1") || true
  [ -n "$win" ] || fail "window \"$1\""
  eval "$(xdotool getwindowgeometry --shell "$win")"
  # "UnInstall" sits at 205,85 (70 by 20) of the 287 by 111 dialog units.
  xdotool mousemove --window "$win" --sync $((WIDTH * 240 / 287)) $((HEIGHT * 95 / 111)) click 1
}

# The journal's lines that begin with one of the calls given, in order.
steps() {
  local pattern
  pattern=$(printf '|%s' "$@")
  grep -E "^(${pattern:1}) " "$root/journal" || true
}

title() { echo "$1 VRX Halcora UnInstaller v1\\.0"; }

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

# UnInstall on XP: stop, wait, delete each service, then the files.
new_root click-xp xp
run_program
click_uninstall "$(title "Windows XP")"
press_enter_in Notice
expect_exit 0 "UnInstall on XP"
expected='SetDlgItemText "progress" "Unregistering WinDriver..." -> ok
ControlService "WinDriver" stop -> ok stopped
Sleep 1000 -> ok
DeleteService "WinDriver" -> ok deleted
SetDlgItemText "progress" "Unregistering vrxlibkp..." -> ok
ControlService "vrxlibkp" stop -> ok stopped
Sleep 1000 -> ok
DeleteService "vrxlibkp" -> ok deleted
SetDlgItemText "progress" "Deleting files..." -> ok
SHFileOperation delete "C:\WINDOWS\system32\drivers\windrvr.sys" flags=0x0e10 -> ok
SHFileOperation delete "C:\WINDOWS\system32\drivers\vrxlibkp.sys" flags=0x0e10 -> ok
MessageBox "Notice" "VRXLIB Removed!" -> ok'
[ "$(steps SetDlgItemText ControlService Sleep DeleteService SHFileOperation MessageBox)" = "$expected" ] ||
  fail "the steps of the removal on XP"
services=$root/registry/HKEY_LOCAL_MACHINE/System/CurrentControlSet/Services
for gone in "$services/WinDriver" "$services/vrxlibkp" "$root/c/WINDOWS/system32/drivers/windrvr.sys" \
  "$root/c/WINDOWS/system32/drivers/vrxlibkp.sys"; do
  [ ! -e "$gone" ] || fail "$gone is still there"
done
[ -e "$services/Beep" ] && [ -e "$root/c/WINDOWS/system32/drivers/beep.sys" ] || fail "another driver went too"

# UnInstall on Windows 98 with WinDriver loaded twice: two unloads.
new_root click-98 98
echo 2 >"$root/vxd/WINDRVR"
run_program
click_uninstall "$(title "Windows 98")"
press_enter_in Notice
expect_exit 0 "UnInstall on Windows 98"
expected='DeviceIoControl unload "WINDRVR" -> ok count=1
DeviceIoControl unload "WINDRVR" -> ok count=0
DeviceIoControl unload "WINDRVR" -> failed 2
Sleep 1000 -> ok
RegDeleteKey "System\CurrentControlSet\Services\VxD\WinDriver" -> ok
DeviceIoControl unload "VRXLIBKP" -> ok count=0
DeviceIoControl unload "VRXLIBKP" -> failed 2
Sleep 1000 -> ok
RegDeleteKey "System\CurrentControlSet\Services\VxD\vrxlibkp" -> ok
SHFileOperation delete "C:\WINDOWS\system\vmm32\windrvr.vxd" flags=0x0e10 -> ok
SHFileOperation delete "C:\WINDOWS\system\vmm32\vrxlibkp.vxd" flags=0x0e10 -> ok
MessageBox "Notice" "VRXLIB Removed!" -> ok'
[ "$(steps DeviceIoControl Sleep RegDeleteKey SHFileOperation MessageBox)" = "$expected" ] ||
  fail "the steps of the removal on Windows 98"
[ -z "$(find "$root/c/WINDOWS/SYSTEM/VMM32" -type f)" ] || fail "VxD files left"

# A service that refuses to stop: an error box, exit code 3, its file stays.
new_root refuse 2000
printf 'state=running\nstop=refuse\n' >"$root/services/WinDriver"
run_program
click_uninstall "$(title "Windows 2000")"
press_enter_in Error
expect_exit 3 "a service that refuses to stop"
grep -qF 'MessageBox "Error" "Could not stop WinDriver (error 1052)\n' "$root/journal" || fail "the error box's text"
! grep -q 'VRXLIB Removed!' "$root/journal" || fail '"VRXLIB Removed!" after a failure'
[ -e "$root/c/WINNT/system32/drivers/windrvr.sys" ] || fail "the running driver's file went"

# Runs that end before the dialog opens, with nothing changed.
ends_early() { # family exit-code reason change
  new_root "early-$1-$4" "$1"
  "$4"
  local before
  before=$(tree_hash "$root")
  run_program
  press_enter_in Error
  expect_exit "$2" "$3"
  [ "$(tree_hash "$root")" = "$before" ] || fail "$3 changed the root"
}
drop_plugin() { rm "$root/c/WINDOWS/system32/drivers/vrxlibkp.sys"; }
link_out() { ln -sf "$scratch/outside/windrvr.sys" "$root/c/WINDOWS/system32/drivers/windrvr.sys"; }
drop_version() { rm "$root/version"; }
climb_windir() { echo 'windir=C:\WINDOWS\..\..' >>"$root/version"; }
ends_early xp 2 "plug-in file missing" drop_plugin
ends_early xp 2 "driver file a link out of the root" link_out
ends_early nt6 1 "a newer NT" true
ends_early xp 1 "no version file" drop_version
ends_early xp 1 "a Windows directory with .." climb_windir

# No root at all.
root=
(unset VRX_WINDOWS_ROOT && exec "$program") >>"$scratch/program.out" 2>&1 &
pid=$!
pids+=("$pid")
press_enter_in Error
expect_exit 1 "no root"

[ "$(tree_hash "$scratch/outside")" = "$outside_hash" ] || fail "something outside the roots changed"
echo "uninstall program test passed"
