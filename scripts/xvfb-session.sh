#!/usr/bin/env bash
# Runs a program whose window nobody sees on a virtual X server of its own
# (xvfb-run -a), for a terminal without a display. Ctrl-C, SIGTERM and SIGHUP
# go to the program alone: the X server ends at Ctrl-C too, and would take the
# program's window, and xvfb-run's exit status, with it. The program's exit
# status is the script's.
set -euo pipefail

usage() {
  cat <<USAGE
usage: $0 PROGRAM [ARGUMENTS...]
  Runs PROGRAM on a virtual X server (xvfb-run -a). Ctrl-C, SIGTERM and SIGHUP
  are passed to PROGRAM alone; the X server ends after it.
Exit status: 0 PROGRAM ended with 0; any other: PROGRAM's own, or 2 for
wrong arguments (with this text on standard error), or that of xvfb-run when
it could not start PROGRAM, with its own message.
USAGE
}
source "$(dirname "$0")/usage.sh"
# The arguments after PROGRAM are PROGRAM's own, its --help among them.
answer_help "${1-}"
[ $# -gt 0 ] || refuse "no PROGRAM given"
refuse_options "$1"

pidfile=$(mktemp)
trap 'rm -f "$pidfile"' EXIT
# A session of its own, out of reach of the terminal's signals; the program
# says its process id before it becomes the program.
setsid -w xvfb-run -a sh -c 'echo $$ >"$0" && exec "$@"' "$pidfile" "$@" &
session=$!

# To the program once it runs; before that, the whole session ends.
forward() { # SIGNAL
  local program
  program=$(cat "$pidfile" 2>/dev/null || true)
  if [ -n "$program" ]; then
    kill "-$1" "$program" 2>/dev/null || true
  else
    kill -TERM -- "-$session" 2>/dev/null || true
  fi
}
signalled=
trap 'signalled=1; forward INT' INT
trap 'signalled=1; forward TERM' TERM HUP

# A signal ends a wait early; the program's own end ends the loop.
while :; do
  signalled=
  status=0
  wait "$session" || status=$?
  [ -n "$signalled" ] || break
done
exit "$status"
