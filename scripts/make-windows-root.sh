#!/usr/bin/env bash
# Writes a simulated Windows system for vrx-uninstall: one Windows family with
# the board driver library's two kernel drivers installed and running, beside
# a driver and files that are not ours.
#
# Then: VRX_WINDOWS_ROOT=DIR vrx-uninstall. The layout is in README.md.
set -euo pipefail

usage() {
  cat <<EOF
usage: $0 DIR 95|98|nt4|2000|xp|nt6
  Writes a simulated Windows system of that family into DIR (made when
  missing, else empty), with the board driver library's two kernel drivers
  installed and running; nt6 is one that vrx-uninstall refuses.
  Then: VRX_WINDOWS_ROOT=DIR vrx-uninstall
Exit status: 0 written; 1 DIR is not empty; 2 wrong arguments (with this
text on standard error).
EOF
}
source "$(dirname "$0")/usage.sh"
answer_help "$@"
refuse_options "$@"
[ $# -eq 2 ] || refuse "DIR and FAMILY are needed"
root=$1
family=$2

case $family in
  95) platform=9x major=4 minor=0 windir=WINDOWS ;;
  98) platform=9x major=4 minor=10 windir=WINDOWS ;;
  nt4) platform=nt major=4 minor=0 windir=WINNT ;;
  2000) platform=nt major=5 minor=0 windir=WINNT ;;
  xp) platform=nt major=5 minor=1 windir=WINDOWS ;;
  nt6) platform=nt major=6 minor=0 windir=Windows ;;
  *) refuse "unknown family: $family" ;;
esac

if [ -e "$root" ] && [ -n "$(ls -A "$root")" ]; then
  echo "$root is not empty" >&2
  exit 1
fi
mkdir -p "$root"
printf 'platform=%s\nmajor=%s\nminor=%s\nwindir=C:\\%s\n' "$platform" "$major" "$minor" "$windir" >"$root/version"

drive=$root/c
services=$root/registry/HKEY_LOCAL_MACHINE/System/CurrentControlSet/Services
mkdir -p "$drive/$windir" "$services" "$drive/Program Files/VRXLIB"
printf '[windows]\n' >"$drive/$windir/WIN.INI"
# The developer files stay: the uninstaller leaves them to the operator.
printf '/* VRXLIB */\n' >"$drive/Program Files/VRXLIB/vrx.h"

# value KEY NAME TYPE BYTES: one registry value, its bytes as printf writes them.
value() { printf "$4" >"$1/$2.$3"; }
dword() { value "$1" "$2" REG_DWORD "\\x$(printf %02x "$3")\\x00\\x00\\x00"; }

if [ "$platform" = 9x ]; then
  # Static VxDs, loaded once each by the VxD loader. File names in upper case,
  # as the 9x installer copies them; lookups ignore case.
  vmm32=$drive/$windir/SYSTEM/VMM32
  mkdir -p "$vmm32" "$root/vxd" "$services/VxD/VCOMM"
  for name in WinDriver:windrvr vrxlibkp:vrxlibkp; do
    service=${name%%:*} file=${name#*:}
    printf 'VxD %s\n' "$file" >"$vmm32/${file^^}.VXD"
    key=$services/VxD/$service
    mkdir -p "$key"
    value "$key" Start REG_BINARY '\x00'
    value "$key" StaticVxD REG_SZ "*$file\\0"
    echo 1 >"$root/vxd/${file^^}"
  done
  value "$services/VxD/VCOMM" StaticVxD REG_SZ '*vcomm\0'
else
  # Kernel-driver services of the service control manager, all running.
  drivers=$drive/$windir/system32/drivers
  mkdir -p "$drivers" "$root/services"
  for name in WinDriver:windrvr vrxlibkp:vrxlibkp Beep:beep; do
    service=${name%%:*} file=${name#*:}
    printf 'driver %s\n' "$file" >"$drivers/$file.sys"
    key=$services/$service
    mkdir -p "$key"
    dword "$key" Type 1
    dword "$key" Start 2
    dword "$key" ErrorControl 1
    value "$key" ImagePath REG_EXPAND_SZ "\\\\SystemRoot\\\\System32\\\\drivers\\\\$file.sys\\0"
    value "$key" DisplayName REG_SZ "$service\\0"
    printf 'state=running\nstop=accept\nmarked_for_deletion=0\n' >"$root/services/$service"
  done
fi
