# Sourced by the window test scripts: a scratch directory in $scratch and the
# processes in $pids, both gone when the script exits, however it exits.
scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
