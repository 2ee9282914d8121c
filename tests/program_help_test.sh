#!/usr/bin/env bash
# Every program answers --help with its usage on standard output and exit
# status 0, and a wrong argument with its usage on standard error and a code
# that its --help lists, without a display; the uninstaller's start refusals
# need no display either and say on standard error why the program ends, and
# its --yes removes without one.
#
#   program_help_test.sh MAKE_WINDOWS_ROOT VRX_UNINSTALL ZELM_PANEL PROGRAM...
set -euo pipefail

make_root=$1
uninstall=$2
panel=$3
shift 3

source "$(dirname "$0")/gui/scratch.sh"
unset DISPLAY WAYLAND_DISPLAY

failed=0
fail() {
  echo "FAILED: $*" >&2
  failed=1
}

# Runs a program with every wait bounded: a program that ignored --help and
# started serving would otherwise run on.
run() { (cd "$scratch" && timeout 10 "$@") >"$scratch/out" 2>"$scratch/err"; }

for program in "$uninstall" "$panel" "$@"; do
  name=$(basename "$program")
  status=0
  run "$program" --help || status=$?
  [ "$status" = 0 ] || fail "$name --help exited $status: $(cat "$scratch/err")"
  grep -q "^usage: $name" "$scratch/out" || fail "$name --help printed: $(cat "$scratch/out")"
  cp "$scratch/out" "$scratch/help"
  status=0
  run "$program" --bogus --help || status=$?
  [ "$status" = 0 ] && cmp -s "$scratch/out" "$scratch/help" || fail "$name --bogus --help exited $status: $(cat "$scratch/err")"
  status=0
  run "$program" --bogus || status=$?
  [ "$(head -1 "$scratch/err")" = "$name: unknown option: --bogus" ] || fail "$name --bogus said: $(cat "$scratch/err")"
  grep -q "^usage: $name" "$scratch/err" || fail "$name --bogus said: $(cat "$scratch/err")"
  [ "$status" != 0 ] && grep -q "\b$status wrong arguments" "$scratch/help" ||
    fail "$name --bogus exited $status, which its --help does not list: $(cat "$scratch/help")"
done

# The panel's forms that name files take no option for a file: refused,
# naming it, before the registry or a file is touched.
forms=(
  # arguments | the word refused
  "--register --bogus|unknown option: --bogus"
  "--unregister -x.so|unknown option: -x.so"
  "--render --connect $scratch/out.png|unknown option: --connect"
  "--render a.panel b.png c|unknown argument: c"
  "--render a.panel|--render needs PANEL and OUT.png"
)
for c in "${forms[@]}"; do
  IFS='|' read -r form says <<<"$c"
  status=0
  # shellcheck disable=SC2086 # the words of the form
  ZELM_CONTROL_REGISTRY=$scratch/controls.reg run "$panel" $form || status=$?
  [ "$status" = 1 ] || fail "zelm-panel $form exited $status, not 1"
  [ "$(head -1 "$scratch/err")" = "zelm-panel: $says" ] || fail "zelm-panel $form said: $(cat "$scratch/err")"
  [ ! -e "$scratch/controls.reg" ] && [ ! -e "$scratch/out.png" ] || fail "zelm-panel $form wrote a file"
done

run "$panel" --help || true
for variable in ZELM_PASSWORD ZELM_CONTROL_REGISTRY; do
  grep -q "\$$variable" "$scratch/out" || fail "zelm-panel --help does not name $variable"
done

# The uninstaller's start without a display: exit code, and the reason on
# standard error.
unsupported="This program will not run on your operating system."
not_installed="VRXLIB is either not currently installed"
"$make_root" "$scratch/xp" xp
"$make_root" "$scratch/nt6" nt6
"$make_root" "$scratch/no-plugin" xp
rm "$scratch/no-plugin/c/WINDOWS/system32/drivers/vrxlibkp.sys"
cases=(
  # root (- for unset) | exit code | what standard error says
  "-|1|VRX_WINDOWS_ROOT is not set"
  "-|1|$unsupported"
  "$scratch/no-such-root|1|root $scratch/no-such-root (VRX_WINDOWS_ROOT) is not found"
  "$scratch/no-such-root|1|$unsupported"
  "$scratch/nt6|1|$unsupported"
  "$scratch/no-plugin|2|$not_installed"
  "$scratch/xp|4|needs a display"
)
for c in "${cases[@]}"; do
  IFS='|' read -r root expected says <<<"$c"
  status=0
  if [ "$root" = - ]; then
    (unset VRX_WINDOWS_ROOT && run "$uninstall") || status=$?
  else
    VRX_WINDOWS_ROOT=$root run "$uninstall" || status=$?
  fi
  [ "$status" = "$expected" ] || fail "vrx-uninstall with root $root exited $status, not $expected"
  grep -qF -- "$says" "$scratch/err" || fail "vrx-uninstall with root $root: no \"$says\" in: $(cat "$scratch/err")"
done
[ -f "$scratch/xp/c/WINDOWS/system32/drivers/vrxlibkp.sys" ] || fail "the start without a display removed a file"

# --yes removes without a window, so without a display: the steps and the
# outcome in the terminal, the exit code of the dialog's end. A stop that the
# service refuses keeps that driver's file, for a next run to finish.
"$make_root" "$scratch/98" 98
"$make_root" "$scratch/refusing" xp
sed -i 's/^stop=.*/stop=refuse/' "$scratch/refusing/services/WinDriver"
drivers_xp=c/WINDOWS/system32/drivers
removals=(
  # root | exit code | standard output | standard error | files gone | files kept
  "xp|0|VRXLIB Removed!||$drivers_xp/windrvr.sys $drivers_xp/vrxlibkp.sys|$drivers_xp/beep.sys"
  "98|0|VRXLIB Removed!||c/WINDOWS/SYSTEM/VMM32/WINDRVR.VXD c/WINDOWS/SYSTEM/VMM32/VRXLIBKP.VXD|"
  "xp|2||$not_installed||"
  "refusing|3|Deleting files...|Could not stop WinDriver|$drivers_xp/vrxlibkp.sys|$drivers_xp/windrvr.sys"
)
for c in "${removals[@]}"; do
  IFS='|' read -r root expected out err gone kept <<<"$c"
  status=0
  VRX_WINDOWS_ROOT=$scratch/$root run "$uninstall" --yes || status=$?
  [ "$status" = "$expected" ] || fail "vrx-uninstall --yes on $root exited $status, not $expected: $(cat "$scratch/err")"
  [ -z "$out" ] || grep -qxF -- "$out" "$scratch/out" || fail "vrx-uninstall --yes on $root printed: $(cat "$scratch/out")"
  [ -z "$err" ] || grep -qF -- "$err" "$scratch/err" || fail "vrx-uninstall --yes on $root said: $(cat "$scratch/err")"
  for file in $gone; do [ ! -e "$scratch/$root/$file" ] || fail "vrx-uninstall --yes on $root kept $file"; done
  for file in $kept; do [ -e "$scratch/$root/$file" ] || fail "vrx-uninstall --yes on $root deleted $file"; done
done

[ "$failed" = 0 ] && echo "program help test passed"
exit "$failed"
