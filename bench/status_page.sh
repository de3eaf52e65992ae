#!/usr/bin/env bash
# What the status page costs the phones: the host program on a throwaway database, wrk with 12
# keep-alive connections on GetPointID (a ring connection and a statement per call) alone, then
# the same while 4 more connections call TestConnect as fast as they can (the control), then
# while 4 read /status.json as fast as they can, and /status.json alone; all in the same run.
# Prints requests/s, latency percentiles and each ratio to the first.
#
#   bench/status_page.sh                (BUILD_DIR defaults to build/; DURATION to 10s)
set -euo pipefail
trap 'echo "status_page.sh: line $LINENO: $BASH_COMMAND failed" >&2' ERR
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
duration=${DURATION:-10s}
source "$root/scripts/lib/common.sh"
source "$root/scripts/lib/mariadb.sh"

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target trivodesk-host trivodesk -j2 >/dev/null

dir=$(mktemp -d "${TMPDIR:-/tmp}/trivodesk-status-bench.XXXXXX")
host_pid=
cleanup() {
  set +e
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null
  mariadb_stop
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# Not under set -e: a server that dies at start (its port taken meanwhile) is tried again.
mariadb_start "$dir/db" >/dev/null || { echo "no database server" >&2; exit 1; }

export MYSQL_PWD=$TRIVODESK_TEST_DB_PASSWORD
db=bench_status_page
sql() {
  mariadb --no-defaults -h "$TRIVODESK_TEST_DB_HOST" -P "$TRIVODESK_TEST_DB_PORT" \
    -u "$TRIVODESK_TEST_DB_USER" "$@"
}
sql -e "CREATE DATABASE $db CHARACTER SET utf8mb4"
sql "$db" <"$root/tests/fixtures/pos_schema.sql"
sql "$db" -e "INSERT INTO s_automated_point (id, name) VALUES (1, 'Hall');
  INSERT INTO c_base (key_name, key_value) VALUES ('IDAP', '1');"

# A loopback port nobody answers on, below the range the kernel hands to outgoing connections.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 12000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}
http_port=$(free_port)
mkdir -p "$dir/home"
# The database password travels in the environment only.
HOME="$dir/home" XDG_CONFIG_HOME="$dir/home" QT_QPA_PLATFORM=offscreen \
  TRIVODESK_DB_PASSWORD=$TRIVODESK_TEST_DB_PASSWORD TRIVODESK_HTTP_PORT=$http_port \
  TRIVODESK_SOCKET_PORT=$(free_port) \
  "$build/apps/trivodesk-host/trivodesk-host" --db-host "$TRIVODESK_TEST_DB_HOST" \
  --db-name "$db" --db-port "$TRIVODESK_TEST_DB_PORT" --db-user "$TRIVODESK_TEST_DB_USER" \
  --wp-id 1 --emp-id 1 >"$dir/host.out" 2>&1 &
host_pid=$!
for _ in $(seq 1 200); do
  grep -q '^Serving' "$dir/host.out" 2>/dev/null && break
  sleep 0.05
done
# The REST service answers (its port may have been taken meanwhile: the host then only logs it).
curl -sf -o /dev/null "http://127.0.0.1:$http_port/status.json" || { cat "$dir/host.out" >&2; exit 1; }

# Runs wrk; prints "rps p50 p90 p99" (latencies in ms).
measure() {
  local connections=$1 url=$2 out
  out=$(wrk -t2 -c"$connections" -d"$duration" --latency "$url")
  if grep -q 'Non-2xx' <<<"$out"; then
    echo "non-2xx answers from $url" >&2
    echo "$out" >&2
    return 1
  fi
  awk '
    function ms(v) {
      if (v ~ /us$/) { sub(/us$/, "", v); return v / 1000 }
      if (v ~ /ms$/) { sub(/ms$/, "", v); return v + 0 }
      if (v ~ /s$/)  { sub(/s$/, "", v);  return v * 1000 }
      return v
    }
    /^Requests\/sec:/ { rps = $2 }
    /^ +50%/ { p50 = ms($2) } /^ +90%/ { p90 = ms($2) } /^ +99%/ { p99 = ms($2) }
    END { printf "%s %s %s %s\n", rps, p50, p90, p99 }' <<<"$out"
}
row() {
  local name=$1 rps p50 p90 p99
  read -r rps p50 p90 p99 <<<"$2"
  printf '%-46s %10.0f %8.3f %8.3f %8.3f %8.2f\n' "$name" "$rps" "$p50" "$p90" "$p99" \
    "$(awk -v a="$rps" -v b="$base_rps" 'BEGIN{print a/b}')"
}

phone=http://127.0.0.1:$http_port/datasnap/rest/TServerWaiterClass/GetPointID/
status=http://127.0.0.1:$http_port/status.json
echo "wrk -t2 -d$duration, keep-alive; latencies in ms"
printf '%-46s %10s %8s %8s %8s %8s\n' load requests/s p50 p90 p99 ratio
alone=$(measure 12 "$phone")
base_rps=${alone%% *}
row "GetPointID, 12 connections" "$alone"
# Beside 4 busy connections of another kind: TestConnect (the frame and its session table, no
# database) as the control, then /status.json. Equal drops mean the readers only share the CPU.
beside() {
  local url=$1 name=$2 reader
  measure 4 "$url" >"$dir/reader.txt" &
  reader=$!
  sleep 0.2
  row "GetPointID, 12 connections, beside 4 $name" "$(measure 12 "$phone")"
  wait "$reader"
  row "  the 4 $name meanwhile" "$(cat "$dir/reader.txt")"
}
beside "http://127.0.0.1:$http_port/datasnap/rest/TServerWaiterClass/TestConnect/" "TestConnect"
beside "$status" "status.json"
row "/status.json alone, 4 connections" "$(measure 4 "$status")"
