#!/usr/bin/env bash
# Builds the server, the panel and its five controls and the uninstaller, and
# starts the server in build/example, a working directory with
# the example configuration (made on the first run: a TEST board, password and
# group files, an empty alarm directory and a certificate made here).
# The console needs a display; without one it runs under a virtual X server,
# started at once, with its log lines on standard error. Arguments go to
# zelm-server (zelm-server --help lists them).
set -euo pipefail

usage() {
  cat <<EOF
usage: $0 [--start] [--log-stderr]
  Builds zelm-server, zelm-panel, the five controls and vrx-uninstall, writes
  the example working directory build/example on the first run, and runs
  zelm-server there with these options (zelm-server --help says what they do).
  Without a display it runs on a virtual X server (scripts/xvfb-session.sh)
  with --start --log-stderr: a start that fails then ends it.
Exit status: 0 zelm-server ended as it should (its window closed, Ctrl-C);
2 wrong arguments (with this text on standard error); any other: that of
zelm-server (zelm-server --help lists them), or of a build or set-up step
that failed, with its own message.
EOF
}
source "$(dirname "$0")/usage.sh"
answer_help "$@"
for arg in "$@"; do
  case $arg in
    --start | --log-stderr) ;;
    *) refuse "unknown argument: $arg" ;;
  esac
done

cd "$(dirname "$0")/.."
scripts=$PWD/scripts
source scripts/settings.sh
source scripts/configure.sh

configure_preset default
# Only what running needs: scripts/test.sh builds the tests and benchmarks.
cmake --build --preset default -j"$(nproc)" --target zelm-server zelm-panel \
  zelmbuttonled zelmdigitalled zelmslider zelmdigitalbargraph zelmanaloggauge vrx-uninstall
example=build/example
[ -f "$example/zelm.ini" ] || scripts/make-example-config.sh "$example"

# What the terminal shows of the configuration, read as the server reads it.
ini=$example/zelm.ini
board=
for file in "$(path_in "$example" "$(setting "$ini" boards)")"/*; do
  board=$(setting "$file" name)
  [ -z "$board" ] || break
done
endpoint() { # SCHEME PORT (as the server reads it: 0 or less, that listener is off)
  local sign digits
  [[ $2 =~ ^[[:space:]]*([-+]?)([0-9]+)[[:space:]]*$ ]] && sign=${BASH_REMATCH[1]} digits=${BASH_REMATCH[2]}
  if [ -z "$digits" ] || { [ "$sign" != - ] && { [ ${#digits} -gt 5 ] || [ $((10#$digits)) -gt 65535 ]; }; }; then
    echo "none: \"$2\" is no port, and the start is refused"
  elif [ "$sign" = - ] || [ $((10#$digits)) = 0 ]; then
    echo "off"
  else
    echo "$1://localhost:$((10#$digits))/zelm/soap/${board:-BOARD}"
  fi
}
http_port=$(setting "$ini" port)
https_port=$(setting "$ini" sslport)
users=$(grep -v '^#' "$(path_in "$example" "$(setting "$ini" passwordfile)")" 2>/dev/null | cut -s -d: -f1 | paste -sd' ' || true)
if [ -n "${DISPLAY:-}" ]; then
  how="press \"Start Server\" in the window"
  stop="Ctrl-C here, or close the window"
else
  how="no display: it runs under xvfb-run and starts at once"
  stop="Ctrl-C here (ends the server and its virtual X server)"
fi
cat <<INFO

zelm-server in $example ($how). Once started it answers at
  HTTP:      $(endpoint http "${http_port:-8444}")
  HTTPS:     $(endpoint https "${https_port:-8443}")  (certificate: $example/ssl/cert.pem)
  WSDL:      build/default/server/messages/generated/zelm.wsdl (the board is the URL's last segment)
  Users:     ${users:-none}; passwords were printed when $example was made.
             A new one: scripts/set-password.sh $example USER
  Log file:  $(path_in "$example" "$(setting "$ini" logfile)")
  Stop:      $stop

INFO

cd "$example"
server=../default/server/console/zelm-server
if [ -n "${DISPLAY:-}" ]; then
  exec "$server" "$@"
fi
# Nobody sees that window: the log goes to this terminal as well, and a start
# that fails ends the program.
exec "$scripts/xvfb-session.sh" "$server" --start --log-stderr "$@"
