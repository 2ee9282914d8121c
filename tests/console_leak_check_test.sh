#!/usr/bin/env bash
# Under AddressSanitizer, run by run_under_x.sh: the program's end runs the
# leak checker. A library loaded into the program loses a block of 4,242
# bytes; the program started with --start, serving a Ping and stopped by
# SIGTERM must report that block, and only it, and end with the checker's
# failure status.
#
#   console_leak_check_test.sh ZELM_SERVER LOST_ALLOCATION_LIBRARY MAKE_EXAMPLE_CONFIG
set -euo pipefail

server=$(realpath "$1")
lost=$(realpath "$2")
make_config=$(realpath "$3")

source "$(dirname "$0")/gui/scratch.sh"
source "$(dirname "$0")/gui/ports.sh"

fail() {
  echo "FAILED: $*" >&2
  [ -f "$scratch/server.out" ] && { echo "--- server output" >&2; cat "$scratch/server.out" >&2; }
  exit 1
}
bounded() { timeout 20 "$@"; }

read -r http_port https_port < <(free_ports)
[ -n "$https_port" ] || fail "no free ports"
"$make_config" "$scratch/conf" "$http_port" "$https_port" >/dev/null

# The sanitizer's runtime must stay the first library of the process.
runtime=$(ldd "$server" | awk '/libasan/ { print $3 }')
[ -n "$runtime" ] || fail "$server is not built with AddressSanitizer"
(cd "$scratch/conf" && LD_PRELOAD="$runtime $lost" exec "$server" --start --log-stderr) >"$scratch/server.out" 2>&1 &
server_pid=$!
pids+=("$server_pid")
bounded sh -c 'tail -n +1 -F "$1" 2>/dev/null | grep -m1 -qx "Server started"' - "$scratch/server.out" ||
  fail '"Server started"'
ping_request='<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:ns1="urn:zelm"><SOAP-ENV:Body><ns1:Ping/></SOAP-ENV:Body></SOAP-ENV:Envelope>'
answer=$(curl -s --max-time 5 --retry 10 --retry-connrefused --retry-delay 1 --data "$ping_request" \
  "http://127.0.0.1:$http_port/zelm/soap/TEST") || true
grep -q 'PingResponse' <<<"$answer" || fail "Ping answered: $answer"

kill -TERM "$server_pid"
bounded tail --pid="$server_pid" -f /dev/null || fail "SIGTERM did not end the program"
status=0
wait "$server_pid" || status=$?
[ "$status" != 0 ] || fail "exit status 0 with a block lost"
grep -q 'ERROR: LeakSanitizer: detected memory leaks' "$scratch/server.out" || fail "no leak report"
grep -q 'SUMMARY: AddressSanitizer: 4242 byte(s) leaked in 1 allocation(s)' "$scratch/server.out" ||
  fail "the report is not of the lost block alone"
echo "leak check test passed"
