#!/usr/bin/env bash
# The set-up scripts as a user runs them: each answers --help with its usage
# and refuses a wrong argument with it; make-example-config.sh takes only
# ports that no listener wraps and never writes over a working directory;
# set-password.sh works only on a server's working directory (one that holds
# zelm.ini), and sets the password there.
#
#   scripts_test.sh SCRIPTS_DIR
set -euo pipefail

scripts=$(realpath "$1")
ci=$(realpath "$scripts/../.ci/run")
source "$(dirname "$0")/gui/scratch.sh"

failed=0
fail() {
  echo "FAILED: $*" >&2
  failed=1
}

# --help, alone or among other arguments: the usage with its exit codes on
# standard output, status 0, and nothing done. A wrong argument: why, naming
# it, then the usage on standard error, status 2, and nothing done. Every run
# is bounded: a script that took --help for a request to build or install
# would run on.
run() { timeout 60 "$@" >"$scratch/out" 2>"$scratch/err"; }
helps=(
  "$scripts/make-example-config.sh --help"
  "$scripts/make-example-config.sh $scratch/made 8444 --help"
  "$scripts/set-password.sh --help"
  "$scripts/setup.sh --help"
  "$scripts/test.sh --help"
  "$scripts/test.sh default --help"
  "$scripts/run.sh --help"
  "$scripts/run.sh --start --help"
  "$scripts/make-windows-root.sh --help"
  "$scripts/make-windows-root.sh $scratch/root --help"
  "$scripts/xvfb-session.sh --help"
  "$ci --help"
)
wrong_arguments=(
  # command | what standard error says before the usage
  "$scripts/make-example-config.sh|no DIR given"
  "$scripts/make-example-config.sh --bogus|unknown option: --bogus"
  "$scripts/make-example-config.sh $scratch/extra 1 2 3|too many arguments"
  "$scripts/set-password.sh|DIR and USER are needed"
  "$scripts/set-password.sh $scratch/conf|DIR and USER are needed"
  "$scripts/set-password.sh --bogus bob|unknown option: --bogus"
  "$scripts/setup.sh --bogus|takes no arguments: --bogus"
  "$scripts/test.sh --bogus|unknown preset or argument: --bogus"
  "$scripts/test.sh default asan|unknown preset or argument: default asan"
  "$scripts/run.sh --bogus|unknown argument: --bogus"
  "$scripts/make-windows-root.sh|DIR and FAMILY are needed"
  "$scripts/make-windows-root.sh $scratch/root me|unknown family: me"
  "$scripts/make-windows-root.sh --bogus xp|unknown option: --bogus"
  "$scripts/xvfb-session.sh|no PROGRAM given"
  "$scripts/xvfb-session.sh --bogus|unknown option: --bogus"
  "$ci --bogus|takes no arguments: --bogus"
)
for command in "${helps[@]}"; do
  script=${command%% *}
  status=0
  # shellcheck disable=SC2086 # the words of the command
  run $command || status=$?
  [ "$status" = 0 ] || fail "$command exited $status: $(cat "$scratch/err")"
  grep -q "^usage: $script" "$scratch/out" || fail "$command printed: $(cat "$scratch/out")"
  grep -q "^Exit status: 0 " "$scratch/out" || fail "$command lists no exit codes: $(cat "$scratch/out")"
  [ ! -s "$scratch/err" ] || fail "$command said on standard error: $(cat "$scratch/err")"
done
for c in "${wrong_arguments[@]}"; do
  IFS='|' read -r command says <<<"$c"
  status=0
  # shellcheck disable=SC2086 # the words of the command
  run $command || status=$?
  [ "$status" = 2 ] || fail "$command exited $status, not 2"
  [ "$(head -1 "$scratch/err")" = "${command%% *}: $says" ] || fail "$command said: $(cat "$scratch/err")"
  grep -q "^usage: " "$scratch/err" || fail "$command gave no usage: $(cat "$scratch/err")"
  [ ! -s "$scratch/out" ] || fail "$command printed: $(cat "$scratch/out")"
done
[ -z "$(ls -A "$scratch")" ] || [ "$(ls -A "$scratch")" = "$(printf 'err\nout')" ] ||
  fail "a refused command made: $(ls -A "$scratch")"

# A port is a whole number from 1 to 65535, or 0 for none: anything else is
# refused, naming it, before anything is written.
for ports in "99999" "65536" "65980" "8444 abc" "18744x" "-1" "8444 ''" "8444 1e3"; do
  status=0
  eval "run \"\$scripts/make-example-config.sh\" \"\$scratch/ports\" $ports" || status=$?
  [ "$status" = 2 ] || fail "make-example-config.sh DIR $ports exited $status, not 2"
  grep -q "is no port" "$scratch/err" || fail "make-example-config.sh DIR $ports said: $(cat "$scratch/err")"
  [ ! -e "$scratch/ports" ] || fail "make-example-config.sh DIR $ports made DIR"
done
"$scripts/make-example-config.sh" "$scratch/ports" 65535 0 >/dev/null
grep -qx 'port=65535' "$scratch/ports/zelm.ini" && grep -qx 'sslport=0' "$scratch/ports/zelm.ini" ||
  fail "ports 65535 and 0 gave: $(head -2 "$scratch/ports/zelm.ini")"

# Not a working directory: refused with a reason, nothing made or printed.
mkdir "$scratch/empty"
for dir in "$scratch/no-such-dir" "$scratch/empty"; do
  status=0
  echo 'a password' | "$scripts/set-password.sh" "$dir" bob >"$scratch/out" 2>"$scratch/err" || status=$?
  [ "$status" != 0 ] || fail "set-password.sh $dir succeeded"
  grep -q "holds no zelm.ini" "$scratch/err" || fail "set-password.sh $dir said: $(cat "$scratch/err")"
  [ ! -s "$scratch/out" ] || fail "set-password.sh $dir printed: $(cat "$scratch/out")"
done
[ ! -e "$scratch/no-such-dir" ] || fail "set-password.sh made the directory it was given"
[ -z "$(ls -A "$scratch/empty")" ] || fail "set-password.sh wrote into a directory without zelm.ini"

# A working directory: the user is added with a hash of the password.
"$scripts/make-example-config.sh" "$scratch/conf" >/dev/null
echo 'a password' | "$scripts/set-password.sh" "$scratch/conf" bob >"$scratch/out"
grep -q '^Password for bob set\.$' "$scratch/out" || fail "set-password.sh said: $(cat "$scratch/out")"
grep -q '^bob:\$6\$' "$scratch/conf/etc/passwd.txt" || fail "no hash for bob in the password file"

# An argument that looks like an option is never taken for a user: --help
# answers, anything else beginning with "-" is refused, and the password file
# stays as it was.
passwords=$(cat "$scratch/conf/etc/passwd.txt")
for c in "--help|0" "--bogus|2" "-bob|2"; do
  IFS='|' read -r user expected <<<"$c"
  status=0
  echo 'a password' | run "$scripts/set-password.sh" "$scratch/conf" "$user" || status=$?
  [ "$status" = "$expected" ] || fail "set-password.sh DIR $user exited $status, not $expected"
  [ "$(cat "$scratch/conf/etc/passwd.txt")" = "$passwords" ] || fail "set-password.sh DIR $user changed the password file"
done

# A working directory in use is not written over: its users, its certificate
# and its ports stay, and the refusal says how to change the ports.
sums() { (cd "$scratch/conf" && find . -type f -exec sha256sum {} + | sort -k2); }
before=$(sums)
status=0
run "$scripts/make-example-config.sh" "$scratch/conf" 9000 9001 || status=$?
[ "$status" = 3 ] || fail "make-example-config.sh over a working directory exited $status, not 3"
grep -q "already holds a configuration" "$scratch/err" && grep -q "port= and sslport= of $scratch/conf/zelm.ini" \
  "$scratch/err" || fail "make-example-config.sh over a working directory said: $(cat "$scratch/err")"
[ "$(sums)" = "$before" ] || fail "make-example-config.sh changed a working directory"

# run.sh and test.sh configure a build tree only when it was never
# configured or the presets changed since: a configured tree runs CMake again
# itself where its CMakeLists.txt change. They run here in a copy of the
# scripts beside a build tree of empty files, with cmake, ctest and the server
# stand-ins that log how they were called.
top=$scratch/top
mkdir -p "$top/bin" "$top/scripts" "$top/build/example" "$top/build/default/server/console"
cp "$scripts"/*.sh "$top/scripts/"
for tool in cmake ctest build/default/server/console/zelm-server; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "${tool##*/}" "$top" >"$top/$tool"
  chmod +x "$top/$tool"
done
mv "$top/cmake" "$top/ctest" "$top/bin/"
printf 'port=0\nsslport=0\n' >"$top/build/example/zelm.ini"
configures=(
  # build tree | command | configures
  "configured|run.sh|no"
  "configured|test.sh|no"
  "never configured|run.sh|yes"
  "without its cache|test.sh|yes"
  "older than the presets|run.sh|yes"
)
for c in "${configures[@]}"; do
  IFS='|' read -r tree command configures <<<"$c"
  rm -f "$top/calls"
  touch "$top/CMakePresets.json" "$top/build/default/CMakeCache.txt" "$top/build/default/build.ninja"
  case $tree in
    "never configured") rm "$top/build/default/CMakeCache.txt" "$top/build/default/build.ninja" ;;
    "without its cache") rm "$top/build/default/CMakeCache.txt" ;;
    "older than the presets") touch -d '1 hour ago' "$top/build/default/build.ninja" ;;
    *) touch -d '1 hour ago' "$top/CMakePresets.json" ;;
  esac
  status=0
  PATH=$top/bin:$PATH DISPLAY=:0 timeout 60 "$top/scripts/$command" >"$scratch/out" 2>"$scratch/err" || status=$?
  [ "$status" = 0 ] || fail "$command in a tree $tree exited $status: $(cat "$scratch/err")"
  grep -q '^cmake --build ' "$top/calls" || fail "$command in a tree $tree did not build: $(cat "$top/calls")"
  if grep -q '^cmake --preset default' "$top/calls"; then configured=yes; else configured=no; fi
  [ "$configured" = "$configures" ] || fail "$command in a tree $tree configured: $configured; calls: $(cat "$top/calls")"
done

# Without a display: the program's own status is the script's, and Ctrl-C,
# which a terminal sends to its whole foreground group, ends the program
# alone, as it ends at SIGINT (status 0), and then the virtual X server.
status=0
timeout 60 "$scripts/xvfb-session.sh" sh -c 'exit 3' || status=$?
[ "$status" = 3 ] || fail "xvfb-session.sh gave $status for a program that exits 3"
mkfifo "$scratch/display"
cat >"$scratch/program.py" <<'PROGRAM'
import os, signal, sys
signal.signal(signal.SIGINT, lambda *_: sys.exit(0))
with open(sys.argv[1], "w") as told:
    told.write(os.environ["DISPLAY"] + "\n")
signal.pause()
PROGRAM
# A terminal's foreground group of its own, where Ctrl-C is not ignored as it
# is for a command that a script runs in the background.
setsid env --default-signal=INT "$scripts/xvfb-session.sh" /usr/bin/python3 "$scratch/program.py" "$scratch/display" &
group=$!
if display=$(timeout 60 head -1 "$scratch/display"); then
  xvfb=$(tr -d ' ' <"/tmp/.X${display#:}-lock")
  kill -INT -- "-$group"
  status=0
  if ! timeout 30 tail --pid="$group" -f /dev/null; then
    fail "Ctrl-C did not end xvfb-session.sh"
    kill -TERM "$group"
  fi
  wait "$group" || status=$?
  [ "$status" = 0 ] || fail "xvfb-session.sh exited $status after Ctrl-C, not the program's 0"
  timeout 30 tail --pid="$xvfb" -f /dev/null || fail "the virtual X server outlived xvfb-session.sh"
else
  kill -TERM -- "-$group"
  fail "the program did not start under xvfb-session.sh"
fi

[ "$failed" = 0 ] && echo "scripts test passed"
exit "$failed"
