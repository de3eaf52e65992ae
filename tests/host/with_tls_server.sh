#!/usr/bin/env bash
# Runs a command beside a MariaDB server of its own that speaks TLS with a certificate made here:
# a test authority, a server certificate it signs for 127.0.0.1 and localhost, and a second,
# unrelated authority that must not be accepted.
#
#   tests/host/with_tls_server.sh COMMAND [ARG...]
#
# The command sees TRIVODESK_TLS_DB_{HOST,PORT,USER,PASSWORD} (the TLS server's admin account),
# TRIVODESK_TLS_DB_CA and TRIVODESK_TLS_DB_OTHER_CA (the two authorities' files), and the outer
# TRIVODESK_TEST_DB_* (the tests' own server, without TLS) unchanged. The server and its folder
# are removed afterwards.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/lib/mariadb.sh"

dir=$(mktemp -d "${TMPDIR:-/tmp}/trivodesk-tls.XXXXXX")
trap 'mariadb_stop; rm -rf "$dir"' EXIT
trap 'exit 130' INT TERM
certs="$dir/certs"
mkdir -p "$certs"

make_certificates() {
  cd "$certs" || return 1
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=TrivoDesk test authority" \
    -keyout ca.key -out ca.pem &&
    openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server.key \
      -out server.csr &&
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >server.ext &&
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
      -extfile server.ext -out server.pem &&
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Unrelated authority" \
      -keyout other.key -out other.pem
}
(make_certificates) >"$dir/openssl.log" 2>&1 || { cat "$dir/openssl.log" >&2; exit 1; }

# mariadb_start exports the new server's coordinates under the tests' names: keep the outer ones.
outer=$(export -p | grep ' TRIVODESK_TEST_DB_' || true)
mariadb_start "$dir/server" --ssl-cert="$certs/server.pem" --ssl-key="$certs/server.key" \
  --ssl-ca="$certs/ca.pem" || exit 1
export TRIVODESK_TLS_DB_HOST=$TRIVODESK_TEST_DB_HOST TRIVODESK_TLS_DB_PORT=$TRIVODESK_TEST_DB_PORT
export TRIVODESK_TLS_DB_USER=$TRIVODESK_TEST_DB_USER
export TRIVODESK_TLS_DB_PASSWORD=$TRIVODESK_TEST_DB_PASSWORD
export TRIVODESK_TLS_DB_CA="$certs/ca.pem" TRIVODESK_TLS_DB_OTHER_CA="$certs/other.pem"
unset TRIVODESK_TEST_DB_HOST TRIVODESK_TEST_DB_PORT TRIVODESK_TEST_DB_USER \
  TRIVODESK_TEST_DB_PASSWORD TRIVODESK_TEST_DB_SOCKET TRIVODESK_TEST_DB_DIR
eval "$outer"

"$@"
