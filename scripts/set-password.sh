#!/usr/bin/env bash
# Sets a new password for USER in the password file of the working directory
# DIR (the file that DIR/zelm.ini names); a user not in the file is added.
# The file keeps a crypt(3) hash only (SHA-512), never the password.
set -euo pipefail
source "$(dirname "$0")/settings.sh"

usage() {
  cat <<USAGE
usage: $0 DIR USER
  Sets a new password for USER in the password file that DIR/zelm.ini names,
  and adds USER when it is new. The password is read from standard input (on
  a terminal, asked for without echo); an empty one makes a random password,
  which is printed once. The file keeps a crypt(3) hash of it only.
Exit status: 0 set; 2 wrong arguments (with this text on standard error);
3 DIR holds no zelm.ini; any other: a tool that it runs failed.
USAGE
}

source "$(dirname "$0")/usage.sh"
answer_help "$@"
refuse_options "$@"
[ $# -eq 2 ] || refuse "DIR and USER are needed"
dir=$1
user=$2
# A mistyped directory would otherwise get a password file of its own that no
# server reads.
if [ ! -f "$dir/zelm.ini" ]; then
  echo "$0: $dir holds no zelm.ini: not a server's working directory" >&2
  exit 3
fi
case $user in
  '' | *:* | *[[:space:]]* | '#'*) refuse "a user name is not empty, holds no colon or blank and does not begin with #" ;;
esac

file=$(path_in "$dir" "$(setting "$dir/zelm.ini" passwordfile)")
[ "$file" != "$dir/" ] || file=$dir/etc/passwd.txt

password=
if [ -t 0 ]; then
  read -r -s -p "New password for $user (empty: make one): " password
  echo >&2
else
  IFS= read -r password || true
fi
made=
if [ -z "$password" ]; then
  password=$(openssl rand -base64 18 | tr -d '/+=')
  made=1
fi

# The password goes to openssl on a pipe, never on a command line that any
# process could read.
hash=$(printf '%s\n' "$password" | openssl passwd -6 -stdin)

umask 077
mkdir -p "$(dirname "$file")"
touch "$file"
new=$(mktemp "$file.XXXXXX")
awk -v user="$user" -v line="$user:$hash" '
  !done && !/^#/ && substr($0, 1, length(user) + 1) == user ":" { print line; done = 1; next }
  { print }
  END { if (!done) print line }' "$file" >"$new"
mv "$new" "$file"

if [ -n "$made" ]; then
  echo "New password for $user: $password"
else
  echo "Password for $user set."
fi
