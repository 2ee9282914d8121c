#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the project need.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

usage() {
  cat <<EOF
usage: $0
  Installs the Debian packages that building, running and testing need (with
  sudo when not run as root); waits up to ten minutes for another apt's locks.
Exit status: 0 installed; 2 wrong arguments (with this text on standard
error); any other: apt-get failed, with its own message.
EOF
}
source "$(dirname "$0")/usage.sh"
answer_help "$@"
[ $# -eq 0 ] || refuse "takes no arguments: $*"

packages=(
  # build and test
  g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  # SOAP runtime and compiler, TLS
  gsoap libgsoap-dev libssl-dev zlib1g-dev openssl
  # console and instrument controls
  libwxgtk3.2-dev libcairo2-dev libpango1.0-dev
  # GUI tests
  xvfb xauth xdotool imagemagick trayer openbox x11-utils
  # independent SOAP peers for interoperability tests
  python3 python3-suds libsoap-lite-perl php-cli php-soap curl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  # On a fresh machine unattended upgrades may hold the package locks for a
  # while: wait for them (up to ten minutes) instead of failing at once.
  wait_for_lock=(-o DPkg::Lock::Timeout=600)
  $sudo apt-get "${wait_for_lock[@]}" update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get "${wait_for_lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
