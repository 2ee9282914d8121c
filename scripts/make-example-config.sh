#!/usr/bin/env bash
# Writes a working directory for zelm-server: zelm.ini, a TEST board, password
# and group files, an empty alarm directory and a self-signed certificate made
# here and now, so that no private key is ever committed.
#
# The operator's password and the key's pass phrase are random; the password
# is printed once (scripts/set-password.sh sets a new one), the pass phrase
# stays in zelm.ini (readable by its owner only). The certificate names the
# host, localhost and 127.0.0.1, so that a client that verifies it against
# DIR/ssl/cert.pem reaches the server by any of them.
set -euo pipefail

usage() {
  cat <<EOF
usage: $0 DIR [HTTP_PORT [HTTPS_PORT]]
  Writes a working directory for zelm-server in DIR (made when missing):
  zelm.ini, boards/test.brd, etc/passwd.txt with the user operator and a
  random password (printed once), etc/group.txt, alarms/ and ssl/server.pem.
  The ports are 8444 and 8443 unless given: a whole number from 1 to 65535,
  or 0 for no listener on that port.
  A DIR that already holds a configuration is left as it is: to change its
  ports, edit the lines port= and sslport= of DIR/zelm.ini.
Exit status: 0 written; 2 wrong arguments (with this text on standard
error); 3 DIR already holds a configuration (nothing changed); any other:
a tool that it runs failed, with its own message.
EOF
}

source "$(dirname "$0")/usage.sh"
answer_help "$@"
# Only DIR: a port that begins with "-" is refused as no port, below.
refuse_options "${1-}"
[ -n "${1-}" ] || refuse "no DIR given"
[ $# -le 3 ] || refuse "too many arguments"
dir=$1
port=${2-8444}
sslport=${3-8443}

# As the server reads a port: a whole number that no listener would wrap.
for p in "$port" "$sslport"; do
  [[ $p =~ ^[0-9]+$ ]] && [ "${#p}" -le 5 ] && [ "$((10#$p))" -le 65535 ] ||
    refuse "$p is no port: a whole number from 1 to 65535, or 0 for none"
done

# A directory in use keeps its users, its certificate (which clients trust)
# and its ports.
made=(zelm.ini boards/test.brd etc/passwd.txt etc/group.txt ssl/server.pem ssl/cert.pem)
for file in "${made[@]}"; do
  if [ -e "$dir/$file" ]; then
    echo "$0: $dir already holds a configuration ($file): nothing changed." >&2
    echo "To change its ports, edit the lines port= and sslport= of $dir/zelm.ini." >&2
    exit 3
  fi
done

umask 077
mkdir -p "$dir/boards" "$dir/alarms" "$dir/etc" "$dir/ssl"

passphrase=$(openssl rand -base64 18 | tr -d '/+=')
host=$(hostname)

{
  echo "port=$((10#$port))"
  echo "sslport=$((10#$sslport))"
  echo 'boards=.\boards'
  echo 'alarms=.\alarms'
  echo 'passwordfile=.\etc\passwd.txt'
  echo 'groupfile=.\etc\group.txt'
  echo 'logfile=.\zelm.log'
  echo 'mailserver=localhost'
  echo 'sslcert=.\ssl\server.pem'
  echo "sslpassword=$passphrase"
  echo "hostname=$host"
} >"$dir/zelm.ini"

# The TEST board needs no hardware: its inputs are waveforms and loop-backs.
{
  echo 'name=TEST'
  echo 'type=VRX_TEST'
  echo 'baseaddress=300'
  for c in 0 1 2 3 4 5 6 7; do echo "AD$c=PUBLIC"; done
  for c in 0 1 2 3; do echo "DA$c=LOGIN"; done
  echo 'DIOIN0=PUBLIC'
  echo 'DIOOUT0=GROUPS operators'
} >"$dir/boards/test.brd"

: >"$dir/etc/passwd.txt"
echo 'operators: operator' >"$dir/etc/group.txt"

# Key and certificate in one PEM file, the key encrypted with the pass phrase
# (given on a pipe, not on the command line); cert.pem stays for clients to trust.
openssl req -x509 -newkey rsa:2048 -days 365 -subj "/CN=$host" \
  -addext "subjectAltName=DNS:$host,DNS:localhost,IP:127.0.0.1" \
  -keyout "$dir/ssl/key.pem" -out "$dir/ssl/cert.pem" -passout stdin <<<"$passphrase" 2>/dev/null
cat "$dir/ssl/key.pem" "$dir/ssl/cert.pem" >"$dir/ssl/server.pem"
rm -f "$dir/ssl/key.pem"

echo "Example configuration in $dir, user operator."
"$(dirname "$0")/set-password.sh" "$dir" operator </dev/null
