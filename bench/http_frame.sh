#!/usr/bin/env bash
# What the REST frame and our HTTP server cost: wrk with 32 keep-alive connections for 10 s each
# against a minimal Beast server answering a fixed body (the baseline), then TestConnect and
# GetPointID through the frame, all in the same run. Prints requests/s, latency percentiles and
# each ratio to the baseline.
#
#   bench/http_frame.sh                 (BUILD_DIR defaults to build/; DURATION to 10s)
set -euo pipefail
trap 'echo "http_frame.sh: line $LINENO: $BASH_COMMAND failed" >&2' ERR
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
duration=${DURATION:-10s}
source "$root/scripts/lib/common.sh"
source "$root/scripts/lib/mariadb.sh"

cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target bench_http_frame -j2 >/dev/null
bin=$build/bench/bench_http_frame

dir=$(mktemp -d "${TMPDIR:-/tmp}/trivodesk-http-bench.XXXXXX")
pids=()
cleanup() {
  set +e
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  mariadb_stop
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mariadb_start "$dir/db" >/dev/null

# The point of sale GetPointID reads.
export TRIVODESK_BENCH_DB=bench_http_frame
mariadb_sql -e "CREATE DATABASE $TRIVODESK_BENCH_DB CHARACTER SET utf8mb4"
mariadb_sql "$TRIVODESK_BENCH_DB" <"$root/tests/fixtures/pos_schema.sql"
mariadb_sql "$TRIVODESK_BENCH_DB" -e "INSERT INTO s_automated_point (id, name) VALUES (1, 'Hall');
  INSERT INTO c_base (key_name, key_value) VALUES ('IDAP', '1');"

# Starts a server in the background and sets the variable named $2 to its port. Not run in a
# subshell, so that the exit trap knows the process.
start_server() {
  local mode=$1 out="$dir/$1.out"
  "$bin" "$mode" 0 >"$out" 2>"$dir/$mode.err" &
  pids+=($!)
  local i
  for i in $(seq 1 100); do
    if grep -q '^port ' "$out" 2>/dev/null; then
      printf -v "$2" '%s' "$(awk '/^port /{print $2; exit}' "$out")"
      return 0
    fi
    sleep 0.05
  done
  echo "the $mode server did not start" >&2
  cat "$dir/$mode.err" >&2
  return 1
}
start_server bare bare_port
start_server frame frame_port

# Runs wrk; prints "rps p50 p75 p90 p99" (latencies in ms).
measure() {
  local url=$1 out
  out=$(wrk -t2 -c32 -d"$duration" --latency "$url")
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
    /^ +50%/ { p50 = ms($2) } /^ +75%/ { p75 = ms($2) }
    /^ +90%/ { p90 = ms($2) } /^ +99%/ { p99 = ms($2) }
    END { printf "%s %s %s %s %s\n", rps, p50, p75, p90, p99 }' <<<"$out"
}

base=/datasnap/rest/TServerWaiterClass
echo "wrk -t2 -c32 -d$duration, keep-alive; latencies in ms"
printf '%-34s %10s %8s %8s %8s %8s %8s\n' server requests/s p50 p75 p90 p99 ratio
figures=$(measure "http://127.0.0.1:$bare_port$base/TestConnect/")
read -r brps b50 b75 b90 b99 <<<"$figures"
printf '%-34s %10.0f %8.3f %8.3f %8.3f %8.3f %8s\n' "bare Beast, fixed body" \
  "$brps" "$b50" "$b75" "$b90" "$b99" "1.00"
for method in TestConnect GetPointID; do
  figures=$(measure "http://127.0.0.1:$frame_port$base/$method/")
  read -r rps p50 p75 p90 p99 <<<"$figures"
  printf '%-34s %10.0f %8.3f %8.3f %8.3f %8.3f %8.2f\n' "HttpServer + frame, $method" \
    "$rps" "$p50" "$p75" "$p90" "$p99" "$(awk -v a="$rps" -v b="$brps" 'BEGIN{print a/b}')"
done
