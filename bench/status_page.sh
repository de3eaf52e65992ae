#!/usr/bin/env bash
# What the status page costs the phones: the host program on a throwaway database, wrk with 12
# keep-alive connections on GetPointID (a ring connection and a statement per call) alone, then
# the same while 4 more connections call TestConnect as fast as they can (the control), and while
# 4 read /status.json as fast as they can; all in the same run, in interleaved repetitions.
# Prints each ratio to GetPointID alone of the same repetition as median (min, max).
#
#   bench/status_page.sh        (BUILD_DIR defaults to build/; DURATION to 5s per run; REPS to 5)
set -euo pipefail
trap 'echo "status_page.sh: line $LINENO: $BASH_COMMAND failed" >&2' ERR
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
duration=${DURATION:-5s}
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
sql "$db" <"$root/schema/pos_schema.sql"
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
  TRIVODESK_SOCKET_PORT=$(free_port) TRIVODESK_HTTP_MAX_CONNECTIONS_PER_ADDRESS=32 \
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

phone=http://127.0.0.1:$http_port/datasnap/rest/TServerWaiterClass/GetPointID/
testconnect=http://127.0.0.1:$http_port/datasnap/rest/TServerWaiterClass/TestConnect/
status=http://127.0.0.1:$http_port/status.json

# GetPointID on 12 connections while 4 more connections call $1 as fast as they can; prints the
# phones' requests/s and the readers' requests/s.
beside() {
  local reader
  measure 4 "$1" >"$dir/reader.txt" &
  reader=$!
  sleep 0.2
  local phones
  phones=$(measure 12 "$phone")
  wait "$reader"
  echo "${phones%% *} $(cut -d' ' -f1 "$dir/reader.txt")"
}

# Repetitions, each measuring the three loads in a shuffled order; a ratio is taken within its
# repetition (beside / alone), then the median, min and max of them.
reps=${REPS:-5}
((reps >= 5)) || echo "REPS=$reps: TOO FEW REPETITIONS TO JUDGE BY" >&2
: >"$dir/ratios"
for rep in $(seq 1 "$reps"); do
  alone= control= statusload=
  for load in $(printf '%s\n' alone control status | shuf); do
    case $load in
      alone) alone=$(measure 12 "$phone" | cut -d' ' -f1) ;;
      control) control=$(beside "$testconnect") ;;
      status) statusload=$(beside "$status") ;;
    esac
  done
  read -r control_phones control_readers <<<"$control"
  read -r status_phones status_readers <<<"$statusload"
  awk -v a="$alone" -v c="$control_phones" -v s="$status_phones" -v cr="$control_readers" \
    -v sr="$status_readers" -v rep="$rep" 'BEGIN {
      printf "repetition %d: GetPointID %.0f/s alone, %.0f/s beside %.0f TestConnect/s, %.0f/s beside %.0f status.json/s\n", rep, a, c, cr, s, sr > "/dev/stderr"
      printf "%f %f %f\n", c / a, s / a, sr / cr
    }' >>"$dir/ratios"
done
stat() {
  sort -n | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f (%.3f, %.3f)", m, v[1], v[NR] }'
}
echo "wrk -t2 -d$duration per run, keep-alive, $reps interleaved repetitions; median (min, max)"
echo "GetPointID beside 4 TestConnect readers / alone:  $(cut -d' ' -f1 "$dir/ratios" | stat)"
echo "GetPointID beside 4 status.json readers / alone:  $(cut -d' ' -f2 "$dir/ratios" | stat)"
echo "status.json readers' rate / TestConnect readers': $(cut -d' ' -f3 "$dir/ratios" | stat)"
