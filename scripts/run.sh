#!/usr/bin/env bash
# Builds the server and starts it in build/example, a working directory with
# the example configuration (made on the first run: a TEST board, password and
# group files, an empty alarm directory and a certificate made here).
# The console needs a display; without one it runs under a virtual X server.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)"
[ -f build/example/zelm.ini ] || scripts/make-example-config.sh build/example
cd build/example
server=../default/server/console/zelm-server
if [ -n "${DISPLAY:-}" ]; then
  exec "$server" "$@"
fi
echo "No display: zelm-server runs under xvfb-run and starts serving at once." >&2
exec xvfb-run -a "$server" --start
