#!/usr/bin/env bash
# What the REST frame, our HTTP server and the host program cost, each beside its baseline in the
# same run, every ratio taken repetition by repetition over interleaved repetitions (REPS, at
# least 5, in random order) and printed as min / median / max:
#   - wrk, 32 keep-alive connections on WRK_THREADS threads (default 4, so that wrk does not cap
#     the bare server): a minimal Beast server answering a fixed body (the baseline) beside
#     TestConnect, GetPointID and a mix of read methods through our HttpServer and frame
#     (requests/s; a ratio below 1 is the share of the bare server's rate we reach). TestConnect
#     runs twice: without a Pragma (a new session per request, as a phone after every closing
#     method and after 1.2 s idle) and with one kept session that every request names;
#   - the frame server's resident memory after 10,000 and after 100,000 requests without a
#     session, on a server started for it;
#   - GetPointID on one kept-alive connection, through trivodesk-host beside the benchmark's own
#     frame server over the same database (time per call; the host adds its start-up, the
#     window-less session and the poller, none of which is on the request's path).
# Before each run the script waits until the server holds no connection of the run before (a
# request still being served keeps its connection counted, and the server answers the 33rd with
# 503 "Maximum number of concurrent connections exceeded", as its limit of 32 says). wrk's
# connections all come from 127.0.0.1, so both servers let one address take all 32 places (the
# phones of a restaurant come from as many addresses). Every non-2xx answer is counted and named
# by run, with its status. A build that fails or a server that does not start is reported and the measurements
# that do not need it go on; the exit status is 1 when anything failed.
#
# Each ratio also gets a 95 % interval of its median (bootstrap over the repetitions), so that a
# median near its target can be told from one that the noise put there.
#
#   bench/http_frame.sh       (BUILD_DIR defaults to build/; DURATION to 5s; REPS to 5;
#                              WRK_THREADS to 4; SOAK=60s adds one long run of GetPointID and of
#                              the mix; RUNS="bare frame-TestConnect-kept" keeps only the runs
#                              named, so that many short repetitions of one ratio stand side by
#                              side, e.g. REPS=60 DURATION=3s)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
duration=${DURATION:-5s}
reps=${REPS:-5}
wrk_threads=${WRK_THREADS:-4}
[ "$reps" -ge 5 ] 2>/dev/null || { echo "REPS must be at least 5" >&2; exit 2; }
source "$root/scripts/lib/common.sh"
source "$root/scripts/lib/mariadb.sh"
failed=0
problem() {
  echo "PROBLEM: $*" >&2
  failed=1
}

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

# --- builds: each target on its own, so that one failing leaves the others measurable
cmake -S "$root" -B "$build" >"$dir/cmake.log" 2>&1 || { cat "$dir/cmake.log" >&2; problem "cmake failed"; }
have_frame=0 have_host=0
if cmake --build "$build" --target bench_http_frame -j"$(nproc)" >"$dir/build-frame.log" 2>&1; then
  have_frame=1
else
  tail -20 "$dir/build-frame.log" >&2
  problem "the build of bench_http_frame failed: no bare and no frame measurements"
fi
if cmake --build "$build" --target trivodesk trivodesk-host -j"$(nproc)" >"$dir/build-host.log" 2>&1; then
  have_host=1
else
  tail -20 "$dir/build-host.log" >&2
  problem "the build of trivodesk-host failed: no host measurement"
fi
bin=$build/bench/bench_http_frame
host_bin=$build/apps/trivodesk-host/trivodesk-host

mariadb_start "$dir/db" >/dev/null || { echo "the database server did not start" >&2; exit 1; }

# The point of sale GetPointID reads.
export TRIVODESK_BENCH_DB=bench_http_frame
mariadb_sql -e "CREATE DATABASE $TRIVODESK_BENCH_DB CHARACTER SET utf8mb4" &&
  mariadb_sql "$TRIVODESK_BENCH_DB" <"$root/schema/pos_schema.sql" &&
  mariadb_sql "$TRIVODESK_BENCH_DB" -e "INSERT INTO s_automated_point (id, name, menuid) VALUES (1, 'Hall', 5);
  INSERT INTO c_base (key_name, key_value) VALUES ('IDAP', '1');
  INSERT INTO s_items (id, name, parentid, price) VALUES (1, 'Суп', 0, 10), (2, 'Чай', 0, 5);
  INSERT INTO t_menu_items (id, menuid, itemid, parentid, name, price) VALUES
    (1, 5, 1, 0, 'Суп', 10), (2, 5, 2, 0, 'Чай', 5);
  INSERT INTO s_location (id, name, pointid) VALUES (1, 'Зал', 1);
  INSERT INTO s_objects (id, name, locationid) VALUES (1, 'Стол 1', 1);" ||
  problem "the benchmark's database could not be prepared"

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# Starts a benchmark server in the background and sets the variable named $2 to its port.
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
  cat "$dir/$mode.err" >&2
  return 1
}
bare_port='' frame_port='' host_port=''
if [ $have_frame = 1 ]; then
  start_server bare bare_port || problem "the bare server did not start"
  start_server frame frame_port || problem "the frame server did not start"
fi
if [ $have_host = 1 ]; then
  host_port=$(free_port)
  HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" TRIVODESK_DB_PASSWORD=$TRIVODESK_TEST_DB_PASSWORD \
    TRIVODESK_HTTP_PORT=$host_port TRIVODESK_SOCKET_PORT=$(free_port) \
    TRIVODESK_HTTP_MAX_CONNECTIONS_PER_ADDRESS=32 \
    TRIVODESK_WAITER_ACCOUNT_PASSWORD=${TRIVODESK_WAITER_ACCOUNT_PASSWORD:-bench-$RANDOM-$RANDOM} \
    QT_QPA_PLATFORM=offscreen \
    "$host_bin" --db-host "$TRIVODESK_TEST_DB_HOST" --db-name "$TRIVODESK_BENCH_DB" \
    --db-port "$TRIVODESK_TEST_DB_PORT" --db-user "$TRIVODESK_TEST_DB_USER" --wp-id 1 --emp-id 1 \
    >"$dir/host.out" 2>&1 &
  pids+=($!)
  for i in $(seq 1 200); do
    grep -q '^Serving' "$dir/host.out" 2>/dev/null && break
    sleep 0.05
  done
  grep -q '^Serving' "$dir/host.out" || { tail -20 "$dir/host.out" >&2; problem "trivodesk-host did not start"; host_port=''; }
fi

base=/datasnap/rest/TServerWaiterClass
# The mix: read methods the phone calls, in turn on every connection.
cat >"$dir/mix.lua" <<EOF
local paths = { "$base/TestConnect/", "$base/GetPointID/", "$base/getMenuId/",
  "$base/GetDishInfo/", "$base/GetLocation/", "$base/GetObject/1", "$base/GetTypePriceList/" }
local i = 0
request = function()
  i = i % #paths + 1
  return wrk.format("GET", paths[i])
end
-- A non-2xx answer is written down with its status and the start of its body.
response = function(status, headers, body)
  if status >= 300 then
    local f = io.open("$dir/non2xx.txt", "a")
    f:write(status .. " " .. string.sub(body or "", 1, 200):gsub("\n", " ") .. "\n")
    f:close()
  end
end
EOF

# One wrk run: prints "rps requests non2xx" and keeps wrk's own output for the report.
measure() {
  local name=$1 url=$2 conns=$3 time=$4 script=${5:-} out
  # The previous run's connections must be released by the server first: a request that is still
  # being served keeps its connection counted, and the 33rd is answered with 503.
  local port=${url#http://127.0.0.1:}
  port=${port%%/*}
  local i
  for i in $(seq 1 100); do
    [ "$(ss -Htn state established "( sport = :$port )" 2>/dev/null | wc -l)" = 0 ] && break
    sleep 0.1
  done
  local args=(-t"$wrk_threads" -c"$conns" -d"$time" --latency)
  [ "$conns" -lt "$wrk_threads" ] && args=(-t"$conns" -c"$conns" -d"$time" --latency)
  case $script in
    kept-session)
      # One session for the whole run, opened just before it (it lives 1.2 s after its last use).
      local pragma
      pragma=$(curl -s -D - -o /dev/null "$url" | tr -d '\r' | awk -F': ' 'tolower($1) == "pragma" { print $2 }')
      pragma=${pragma%%,*}
      [ -n "$pragma" ] || { problem "no session for $name"; echo "0 0 0"; return; }
      args+=(-H "Pragma: $pragma") ;;
    ?*) args+=(-s "$script") ;;
  esac
  if ! out=$(wrk "${args[@]}" "$url" 2>&1); then
    problem "wrk failed for $name: $out"
    echo "0 0 0"
    return
  fi
  echo "$out" >>"$dir/wrk-$name.txt"
  awk '/^Requests\/sec:/ { rps = $2 } / requests in / { n = $1 }
       /Non-2xx or 3xx responses:/ { bad = $NF }
       END { printf "%s %s %s\n", rps + 0, n + 0, bad + 0 }' <<<"$out"
}

# The runs: name, url, connections.
runs=()
if [ -n "$bare_port" ]; then runs+=("bare|http://127.0.0.1:$bare_port$base/TestConnect/|32|"); fi
if [ -n "$frame_port" ]; then
  runs+=("frame-TestConnect|http://127.0.0.1:$frame_port$base/TestConnect/|32|")
  runs+=("frame-TestConnect-kept|http://127.0.0.1:$frame_port$base/TestConnect/|32|kept-session")
  runs+=("frame-GetPointID|http://127.0.0.1:$frame_port$base/GetPointID/|32|")
  runs+=("frame-mix|http://127.0.0.1:$frame_port/|32|$dir/mix.lua")
  runs+=("frame-GetPointID-1conn|http://127.0.0.1:$frame_port$base/GetPointID/|1|")
fi
if [ -n "$host_port" ]; then
  runs+=("host-GetPointID-1conn|http://127.0.0.1:$host_port$base/GetPointID/|1|")
  runs+=("host-mix|http://127.0.0.1:$host_port/|32|$dir/mix.lua")
fi
if [ -n "${RUNS:-}" ]; then
  kept=()
  for wanted in $RUNS; do
    found=0
    for run in "${runs[@]}"; do
      [ "${run%%|*}" = "$wanted" ] && kept+=("$run") && found=1
    done
    [ $found = 1 ] || problem "RUNS names $wanted, which is not one of: $(printf '%s ' "${runs[@]%%|*}")"
  done
  runs=("${kept[@]}")
fi
[ ${#runs[@]} -gt 0 ] || { echo "nothing to measure" >&2; exit 1; }

# Resident memory of a fresh frame server after 10,000 and after 100,000 sessionless requests (each
# wrk thread stops after its share of answers; a few more may be in flight).
rss_of() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
if [ $have_frame = 1 ]; then
  rss_port=''
  if start_server frame rss_port; then
    rss_pid=${pids[-1]}
    cat >"$dir/count.lua" <<'EOF2'
local answers = 0
init = function(args) limit = tonumber(args[1]) end
response = function() answers = answers + 1; if answers >= limit then wrk.thread:stop() end end
EOF2
    rss_url=http://127.0.0.1:$rss_port$base/TestConnect/
    wrk -t"$wrk_threads" -c32 -d60s -s "$dir/count.lua" "$rss_url" -- $((10000 / wrk_threads)) >/dev/null 2>&1
    rss_10k=$(rss_of "$rss_pid")
    wrk -t"$wrk_threads" -c32 -d60s -s "$dir/count.lua" "$rss_url" -- $((90000 / wrk_threads)) >/dev/null 2>&1
    rss_100k=$(rss_of "$rss_pid")
    kill "$rss_pid" 2>/dev/null
    echo "frame server RSS: $((rss_10k / 1024)) MB after 10,000 sessionless requests, $((rss_100k / 1024)) MB after 100,000 (growth $(((rss_100k - rss_10k) / 1024)) MB, target within 5)"
    [ $((rss_100k - rss_10k)) -le 5120 ] || echo "  OFF TARGET"
  else
    problem "the frame server for the memory measurement did not start"
  fi
fi

echo "wrk, keep-alive, $wrk_threads threads, $duration per run, $reps repetitions of ${#runs[@]} runs in random order"
: >"$dir/results"
for rep in $(seq 1 "$reps"); do
  for i in $(seq 0 $((${#runs[@]} - 1)) | shuf); do
    IFS='|' read -r name url conns script <<<"${runs[$i]}"
    read -r rps n bad <<<"$(measure "$name" "$url" "$conns" "$duration" "$script")"
    echo "$rep $name $rps $n $bad" >>"$dir/results"
    [ "$bad" != 0 ] && problem "$name, repetition $rep: $bad of $n answers were not 2xx"
  done
done

if [ -n "${SOAK:-}" ]; then
  for run in "${runs[@]}"; do
    IFS='|' read -r name url conns script <<<"$run"
    case $name in frame-GetPointID | frame-mix | host-mix) ;; *) continue ;; esac
    read -r rps n bad <<<"$(measure "soak-$name" "$url" "$conns" "$SOAK" "$script")"
    echo "soak $name, $SOAK: $n answers, $bad not 2xx"
    [ "$bad" != 0 ] && problem "soak $name: $bad of $n answers were not 2xx"
  done
fi

python3 - "$dir/results" <<'EOF'
import random, statistics, sys
runs = {}
for line in open(sys.argv[1]):
    rep, name, rps, n, bad = line.split()
    runs.setdefault(name, {})[int(rep)] = (float(rps), int(n), int(bad))
def spread(values):
    values = sorted(values)
    # The median of repetitions drawn again with replacement, 2,000 times: the middle 95 % of
    # those medians. A fixed seed, so that the same figures print the same interval.
    draw = random.Random(20261231)
    medians = sorted(statistics.median(draw.choices(values, k=len(values))) for _ in range(2000))
    return "%.3f (min %.3f, max %.3f, %d repetitions; 95%% interval of the median %.3f-%.3f)" % (
        statistics.median(values), values[0], values[-1], len(values), medians[50], medians[1949])
print("%-24s %12s %12s %10s" % ("run", "requests/s", "per call us", "non-2xx"))
for name, reps in sorted(runs.items()):
    rps = statistics.median(r[0] for r in reps.values())
    bad = sum(r[2] for r in reps.values())
    print("%-24s %12.0f %12.1f %10d" % (name, rps, 1e6 / rps if rps else 0, bad))
def ratio(a, b, label, target, invert=False):
    if a not in runs or b not in runs:
        print("ratio %s: not measured" % label); return
    values = []
    for rep in runs[a]:
        if rep in runs[b] and runs[a][rep][0] > 0 and runs[b][rep][0] > 0:
            x, y = runs[a][rep][0], runs[b][rep][0]
            values.append(y / x if invert else x / y)
    if not values:
        print("ratio %s: not measured" % label); return
    med = statistics.median(values)
    mark = "" if target is None else ("  (target %s %.2f)%s" % ("<=" if invert else ">=", target,
        "" if (med <= target if invert else med >= target) else "  OFF TARGET"))
    print("ratio %s = %s%s" % (label, spread(values), mark))
ratio("frame-TestConnect", "bare", "frame TestConnect without a session / bare, requests/s", 0.90)
ratio("frame-TestConnect-kept", "bare", "frame TestConnect, one kept session / bare, requests/s", 1.00)
ratio("frame-GetPointID", "bare", "frame GetPointID / bare, requests/s", None)
ratio("host-GetPointID-1conn", "frame-GetPointID-1conn", "host / frame server, time per GetPointID call", 1.10, invert=True)
ratio("host-mix", "frame-mix", "host / frame server, mix, requests/s", None)
EOF
echo "GetPointID per call is its statements on a ring connection's kept session, in the host and"
echo "the frame server alike: that is the design's cost per call."
if [ -s "$dir/non2xx.txt" ]; then
  echo "non-2xx answers of the mix runs, by status and body:" >&2
  sort "$dir/non2xx.txt" | uniq -c | head -10 >&2
fi
if [ -n "$host_port" ] && grep -q 'Ошибка' "$dir/host.out"; then
  echo "the host's log has error lines:" >&2
  grep 'Ошибка' "$dir/host.out" | head -5 >&2
fi
exit $failed
