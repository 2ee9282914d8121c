#!/usr/bin/env bash
# Writes a working directory for zelm-server: zelm.ini, a TEST board, password
# and group files, an empty alarm directory and a self-signed certificate made
# here and now, so that no private key is ever committed.
#
#   scripts/make-example-config.sh DIR [HTTP_PORT [HTTPS_PORT]]
#
# The operator's password and the key's pass phrase are random; the password
# is printed once (scripts/set-password.sh sets a new one), the pass phrase
# stays in zelm.ini (readable by its owner only). The certificate names the
# host, localhost and 127.0.0.1, so that a client that verifies it against
# DIR/ssl/cert.pem reaches the server by any of them.
set -euo pipefail

dir=${1:?usage: $0 DIR [HTTP_PORT [HTTPS_PORT]]}
port=${2:-8444}
sslport=${3:-8443}

umask 077
mkdir -p "$dir/boards" "$dir/alarms" "$dir/etc" "$dir/ssl"

passphrase=$(openssl rand -base64 18 | tr -d '/+=')
host=$(hostname)

{
  echo "port=$port"
  echo "sslport=$sslport"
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
