#!/usr/bin/env bash
# The whole program in a real window, run by run_under_x.sh: example
# configuration, "Start Server", requests over HTTP and over HTTPS verified
# against the example certificate, the tray, Esc; then the program again with
# --start, stopped by signals, and with its log on standard error. The
# toolkit prints no warning meanwhile. Keeps a screenshot in the build
# directory.
#
#   program_test.sh ZELM_SERVER MAKE_EXAMPLE_CONFIG SCREENSHOT
set -euo pipefail

server=$(realpath "$1")
make_config=$(realpath "$2")
set_password=$(dirname "$make_config")/set-password.sh
screenshot=$(realpath -m "$3")

source "$(dirname "$0")/gui/scratch.sh"

fail() {
  echo "FAILED: $*" >&2
  for f in "$scratch/conf/zelm.log" "$scratch/server.out"; do [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done
  exit 1
}

# Every wait is on an event, bounded by `timeout`.
bounded() { timeout 20 "$@"; }

source "$(dirname "$0")/gui/ports.sh"
read -r http_port https_port < <(free_ports)
[ -n "$https_port" ] || fail "no free ports"
"$make_config" "$scratch/conf" "$http_port" "$https_port" >/dev/null
printf '%s\n' 'pass:word of the test' | "$set_password" "$scratch/conf" operator >/dev/null

ping_request='<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:ns1="urn:zelm"><SOAP-ENV:Body><ns1:Ping/></SOAP-ENV:Body></SOAP-ENV:Envelope>'
ping() { curl -s --max-time 5 --data "$ping_request" "http://127.0.0.1:$http_port/zelm/soap/TEST"; }

# D/A channel 0 of the example board needs a login.
da_request='<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:ns1="urn:zelm"><SOAP-ENV:Body><ns1:DAConvert><channel>0</channel><value>2048</value></ns1:DAConvert></SOAP-ENV:Body></SOAP-ENV:Envelope>'

# GTK reports a misused widget on stderr and carries on.
toolkit_quiet() {
  if grep -E -- '-(WARNING|CRITICAL) \*\*' "$scratch/server.out" >&2; then fail "toolkit warnings $1"; fi
}

window_of() { xdotool search --onlyvisible --name '^ZELM Server$' | head -1; }
wait_window() { bounded xdotool search --sync --onlyvisible --name '^ZELM Server$' >/dev/null || fail "$1"; }

(cd "$scratch/conf" && exec "$server") >"$scratch/server.out" 2>&1 &
server_pid=$!
pids+=("$server_pid")
wait_window 'window "ZELM Server" shown'
win=$(window_of)
ping >/dev/null && fail "something answered before the start"

# "Start Server" has the focus when the dialog opens.
xdotool windowactivate --sync "$win" key Return
bounded sh -c 'tail -n +1 -F "$1" 2>/dev/null | grep -m1 -qx "Server started"' - "$scratch/conf/zelm.log" ||
  fail '"Server started" in the log file'
ping_answer=$(curl -s --max-time 5 --retry 10 --retry-connrefused --retry-delay 1 -H 'Content-Type: text/xml; charset=utf-8' \
  -H 'SOAPAction: ""' --data "$ping_request" "http://127.0.0.1:$http_port/zelm/soap/TEST") || true
grep -q 'PingResponse' <<<"$ping_answer" || fail "Ping on the HTTP port answered: $ping_answer"
# HTTPS with the certificate and pass phrase that the set-up made; a client
# that trusts the certificate reaches the server by address and by name.
for host in 127.0.0.1 localhost; do
  answer=$(curl -sS --max-time 5 --retry 10 --retry-connrefused --retry-delay 1 --cacert "$scratch/conf/ssl/cert.pem" \
    -u 'operator:pass:word of the test' --data "$da_request" "https://$host:$https_port/zelm/soap/TEST" 2>&1) || true
  grep -q 'DAConvertResponse' <<<"$answer" || fail "DAConvert verified on https://$host answered: $answer"
done
# Without credentials: a fault, never a challenge that would make a client send them.
status=$(curl -s --max-time 5 -o "$scratch/denied" -w '%{http_code}' --data "$da_request" \
  "http://127.0.0.1:$http_port/zelm/soap/TEST") || true
[ "$status" = 500 ] && grep -q 'Permission denied' "$scratch/denied" ||
  fail "DAConvert without credentials answered $status: $(cat "$scratch/denied")"
import -window "$win" "$screenshot" || fail "screenshot"

# With a notification area, minimise goes into the tray and a click comes back.
trayer --edge top --align right --widthtype pixel --width 40 --heighttype pixel --height 40 >/dev/null 2>&1 &
pids+=($!)
bounded xdotool search --sync --onlyvisible --class trayer >/dev/null || fail "trayer window"
# A minimise sent before the window manager runs is lost: ask again.
for _ in 1 2 3 4 5; do
  timeout 4 xdotool windowminimize --sync "$win" && break
done
[ -z "$(window_of)" ] || fail "window hidden into the tray"
# The icon is a window of the program's own class, named after it, that the
# tray embeds a while after the minimise; the click waits for it. A search that
# meets a window going away fails, so the wait searches again.
icon_of() { xdotool search --all --onlyvisible --classname --name '^zelm-server$' 2>/dev/null | head -1; }
bounded sh -c 'until xdotool search --sync --all --onlyvisible --classname --name "^zelm-server\$" \
  >/dev/null 2>&1; do :; done' || fail "icon in the tray"
eval "$(xdotool getwindowgeometry --shell "$(icon_of)")"
xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
wait_window 'window restored by a click on the icon'

# Esc ends the program.
win=$(window_of)
xdotool windowactivate --sync "$win" key Escape
bounded tail --pid="$server_pid" -f /dev/null || fail "Esc did not end the program"
wait "$server_pid" || fail "program exit status $?"
toolkit_quiet "in the first run"

# --start serves without anyone pressing the button.
rm -f "$scratch/conf/zelm.log"
(cd "$scratch/conf" && exec "$server" --start) >"$scratch/server.out" 2>&1 &
server_pid=$!
pids+=("$server_pid")
wait_window 'window "ZELM Server" shown with --start'
bounded sh -c 'tail -n +1 -F "$1" 2>/dev/null | grep -m1 -qx "Server started"' - "$scratch/conf/zelm.log" ||
  fail '"Server started" in the log file with --start'
ping_answer=$(curl -s --max-time 5 --retry 10 --retry-connrefused --retry-delay 1 --data "$ping_request" \
  "http://127.0.0.1:$http_port/zelm/soap/TEST") || true
grep -q 'PingResponse' <<<"$ping_answer" || fail "Ping with --start answered: $ping_answer"
xdotool windowactivate --sync "$(window_of)" key Escape
bounded tail --pid="$server_pid" -f /dev/null || fail "Esc did not end the program started with --start"
wait "$server_pid" || fail "program exit status $?"
toolkit_quiet "with --start"

# A stop by signal writes every line that waits and ends the program with 0:
# each answered Ping has logged its request line.
rm -f "$scratch/conf/zelm.log"
(cd "$scratch/conf" && exec "$server" --start) >"$scratch/server.out" 2>&1 &
server_pid=$!
pids+=("$server_pid")
bounded sh -c 'tail -n +1 -F "$1" 2>/dev/null | grep -m1 -qx "Server started"' - "$scratch/conf/zelm.log" ||
  fail '"Server started" in the log file before the Pings'
pings=5
for _ in $(seq "$pings"); do
  ping_answer=$(curl -s --max-time 5 --retry 10 --retry-connrefused --retry-delay 1 --data "$ping_request" \
    "http://127.0.0.1:$http_port/zelm/soap/TEST") || true
  grep -q 'PingResponse' <<<"$ping_answer" || fail "Ping before the stop answered: $ping_answer"
done
stops_by() { # SIGNAL: the program ends at once, with exit status 0
  kill "-$1" "$server_pid"
  bounded tail --pid="$server_pid" -f /dev/null || fail "SIG$1 did not end the program"
  local status=0
  wait "$server_pid" || status=$?
  [ "$status" = 0 ] || fail "program exit status $status after SIG$1"
}
stops_by TERM
logged=$(grep -cx 'ZELM Ping: Got request' "$scratch/conf/zelm.log" || true)
[ "$logged" = "$pings" ] || fail "$logged of $pings Ping lines in the log file after SIGTERM"

# A console that nobody sees (--start --log-stderr) whose start fails ends,
# once the log is written, with exit status 3: a lock directory that others
# may write, a port that would wrap.
cp -a "$scratch/conf" "$scratch/wrapping"
sed -i 's/^port=.*/port=99999/' "$scratch/wrapping/zelm.ini"
mkdir -m 0777 "$scratch/open-locks"
failed_starts=(
  # working directory | lock directory | the reason on standard error
  "conf|$scratch/open-locks|may be written by another user"
  "wrapping|${ZELM_LOCK_DIR:-}|Invalid 'port' (99999) in .\\zelm.ini"
)
for c in "${failed_starts[@]}"; do
  IFS='|' read -r conf locks reason <<<"$c"
  rm -f "$scratch/$conf/zelm.log"
  status=0
  (cd "$scratch/$conf" && ZELM_LOCK_DIR=$locks bounded "$server" --start --log-stderr) >"$scratch/server.out" \
    2>"$scratch/server.err" || status=$?
  [ "$status" = 3 ] || fail "a failed start in $conf exited $status, not 3: $(cat "$scratch/server.err")"
  grep -qF -- "$reason" "$scratch/server.err" || fail "no \"$reason\" on standard error: $(cat "$scratch/server.err")"
  for log in "$scratch/server.err" "$scratch/$conf/zelm.log"; do
    grep -qx "Server was not started successfully" "$log" || fail "the failed start in $conf is not in $log"
  done
done
ping >/dev/null && fail "a failed start left something answering"

# A console that nobody sees shows its log on standard error too: with both
# ports taken by another program, the start and the bind failures are there,
# and which port and why once, while the retries go on.
# Ctrl-C (SIGINT) ends it like SIGTERM.
python3 -c '
import signal, socket, sys
taken = []
for port in sys.argv[1:]:
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # the last run left connections waiting
    s.bind(("0.0.0.0", int(port)))
    s.listen()
    taken.append(s)
print("taken", flush=True)
signal.pause()' "$http_port" "$https_port" >"$scratch/taker.out" &
taker=$!
pids+=("$taker")
bounded sh -c 'tail -n +1 -F "$1" 2>/dev/null | grep -m1 -qx taken' - "$scratch/taker.out" || fail "ports taken"
(cd "$scratch/conf" && exec "$server" --start --log-stderr) >"$scratch/server.out" 2>"$scratch/server.err" &
server_pid=$!
pids+=("$server_pid")
for line in "Server started" "Failed to bind to server port.  Retrying in 1 second." \
  "Failed to bind to SSL server port.  Retrying in 1 second."; do
  bounded sh -c 'tail -n +1 -F "$1" 2>/dev/null | grep -m1 -qxF "$2"' - "$scratch/server.err" "$line" ||
    fail "\"$line\" on standard error: $(cat "$scratch/server.err")"
done
bounded sh -c 'tail -n +1 -F "$1" 2>/dev/null | grep -m3 -qxF "$2"' - "$scratch/server.err" \
  "Failed to bind to server port.  Retrying in 1 second." || fail "the bind is not retried"
for told in "port $http_port: address already in use" "SSL port $https_port: address already in use"; do
  [ "$(grep -cxF "$told" "$scratch/server.err")" = 1 ] || fail "\"$told\" not once: $(cat "$scratch/server.err")"
done
# Once the other program lets the ports go, one line says each is served.
kill "$taker"
for line in "Bound to server port $http_port." "Bound to SSL server port $https_port."; do
  bounded sh -c 'tail -n +1 -F "$1" 2>/dev/null | grep -m1 -qxF "$2"' - "$scratch/server.err" "$line" ||
    fail "\"$line\" on standard error: $(cat "$scratch/server.err")"
done
stops_by INT
echo "program test passed"
