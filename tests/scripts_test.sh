#!/usr/bin/env bash
# The set-up scripts as a user runs them: set-password.sh works only on a
# server's working directory (one that holds zelm.ini), and sets the password
# there.
#
#   scripts_test.sh SCRIPTS_DIR
set -euo pipefail

scripts=$(realpath "$1")
source "$(dirname "$0")/gui/scratch.sh"

failed=0
fail() {
  echo "FAILED: $*" >&2
  failed=1
}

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

[ "$failed" = 0 ] && echo "scripts test passed"
exit "$failed"
