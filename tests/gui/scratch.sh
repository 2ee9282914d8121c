# Sourced by the window test scripts: a scratch directory in $scratch and the
# processes in $pids, both gone when the script exits, however it exits.
scratch=$(mktemp -d)
pids=()
cleanup() {
  local status=$? step=$BASH_COMMAND
  # Under `set -e` a step that fails outside a check ends the script without
  # a word; a check says its own failure and exits.
  if [ "$status" != 0 ] && [[ $step != exit* ]]; then
    echo "FAILED: exit status $status of $step" >&2
    if declare -F show_failure >/dev/null; then show_failure; fi
  fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
