#!/usr/bin/env bash
# Runs one interoperability client against a fresh test server on 127.0.0.1.
# Usage: run.sh <server> <wsdl> <client command...>
set -euo pipefail
server=$1 wsdl=$2
shift 2
coproc SERVER { exec "$server"; }
read -r -t 20 port <&"${SERVER[0]}"
# The clients take the endpoint from the WSDL, so hand them a copy that names
# the test server.
location="http://127.0.0.1:$port/zelm/soap/TEST"
local_wsdl=$(mktemp --suffix=.wsdl)
trap 'rm -f "$local_wsdl"' EXIT
sed "s|http://localhost:8444/zelm/soap/|$location|" "$wsdl" >"$local_wsdl"
status=0
"$@" "$local_wsdl" "$location" || status=$?
# Closing the server's standard input stops it.
exec {SERVER[1]}>&-
wait "$SERVER_PID"
exit "$status"
