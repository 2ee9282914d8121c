#!/usr/bin/env bash
# Every program answers --help with its usage on standard output and exit
# status 0, without a display; the uninstaller's start refusals need no
# display either and say on standard error why the program ends.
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

[ "$failed" = 0 ] && echo "program help test passed"
exit "$failed"
