#!/usr/bin/env bash
# Builds one preset (default, asan or tsan; default when none is named) and runs all its tests.
set -euo pipefail

usage() {
  cat <<EOF
usage: $0 [default|asan|tsan]
  Builds one preset (default when none is named) and runs all its tests with
  ctest: default is the release build with debug information, asan
  AddressSanitizer with UndefinedBehaviorSanitizer, tsan ThreadSanitizer.
Exit status: 0 built and every test passed; 2 wrong arguments (with this
text on standard error); any other: the build or a test failed.
EOF
}
source "$(dirname "$0")/usage.sh"
answer_help "$@"
case $#:${1-} in
  0: | 1:default | 1:asan | 1:tsan) ;;
  *) refuse "unknown preset or argument: $*" ;;
esac

cd "$(dirname "$0")/.."
preset=${1:-default}
source scripts/configure.sh
configure_preset "$preset"
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"
