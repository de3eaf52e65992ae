#!/usr/bin/env bash
# The Windows build under Wine beside the Linux build, in the same run and over the same database:
# trivodesk-host (build/) and trivodesk-host.exe (build-win32/) serve one POS database with a menu
# of 5,000 items, and each answers TestConnect (CALLS calls, default 200) and GetDishInfo (5,000
# entries; DISH_CALLS calls, default 20) on one kept-alive connection, the two programs taking
# turns repetition by repetition (REPS, default 5). Printed: the median time per call of each and
# the ratio Wine / Linux, with min and max over the repetitions. Wine's cost is not Windows': the
# figures are for information.
#
#   bench/wine_ratio.sh   (after a Linux build in build/ and scripts/windows-build; BUILD_DIR and
#                          TRIVODESK_WIN32_BUILD name other trees)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
source "$root/scripts/lib/common.sh"
source "$root/scripts/lib/mariadb.sh"
source "$root/scripts/lib/windows.sh"
calls=${CALLS:-200}
dish_calls=${DISH_CALLS:-20}
reps=${REPS:-5}
linux_host=$build/apps/trivodesk-host/trivodesk-host
[ -x "$linux_host" ] || { echo "no $linux_host: build the Linux tree first" >&2; exit 1; }
[ -f "$TRIVO_WIN32_BUILD/trivodesk-host.exe" ] || { echo "no Windows build: scripts/windows-build" >&2; exit 1; }
ensure_wineprefix || exit 1

dir=$(mktemp -d "${TMPDIR:-/tmp}/trivodesk-wine-bench.XXXXXX")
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

mariadb_start "$dir/db" || exit 1
db=trivo_wine_bench
mariadb_sql -e "CREATE DATABASE $db CHARACTER SET utf8mb4"
cat "$root/schema/pos_schema.sql" "$root/schema/pos_schema_waiter.sql" | mariadb_sql "$db"
{
  echo "INSERT INTO s_automated_point (id, name, menuid) VALUES (1, 'Зал', NULL);"
  echo "INSERT INTO s_items (id, name, parentid, isgroup, price, weight, measurement, i_useinmenu, mark_deleted) VALUES"
  for i in $(seq 1 5000); do
    sep=","; [ "$i" -eq 5000 ] && sep=";"
    echo "($((i + 10)), 'Блюдо $i', 0, 0, $((i % 300)).5, 0.25, 3, 1, 0)$sep"
  done
} | mariadb_sql "$db"

# start NAME PORT COMMAND...: a host program serving the database on PORT.
start() {
  local name=$1 http=$2
  shift 2
  local socket
  socket=$(_free_port)
  (cd "$dir" && exec env TRIVODESK_HTTP_PORT="$http" TRIVODESK_SOCKET_PORT="$socket" \
    TRIVODESK_DB_PASSWORD="$TRIVODESK_TEST_DB_PASSWORD" "$@" --db-host 127.0.0.1 \
    --db-port "$TRIVODESK_TEST_DB_PORT" --db-name "$db" --db-user "$TRIVODESK_TEST_DB_USER" \
    --wp-id 1 --emp-id 1) >"$dir/$name.log" 2>&1 &
  pids+=($!)
}
linux_port=$(_free_port)
wine_port=$(_free_port)
while [ "$wine_port" = "$linux_port" ]; do wine_port=$(_free_port); done
start linux "$linux_port" "$linux_host"
(cd "$TRIVO_WIN32_BUILD" && WINEPREFIX=$TRIVO_WINEPREFIX WINEARCH=win32 WINEDEBUG=-all \
  WINEDLLOVERRIDES="mscoree,mshtml=" TRIVODESK_HTTP_PORT="$wine_port" \
  TRIVODESK_SOCKET_PORT="$(_free_port)" TRIVODESK_DB_PASSWORD="$TRIVODESK_TEST_DB_PASSWORD" \
  exec wine trivodesk-host.exe --db-host 127.0.0.1 --db-port "$TRIVODESK_TEST_DB_PORT" \
  --db-name "$db" --db-user "$TRIVODESK_TEST_DB_USER" --wp-id 1 --emp-id 1) >"$dir/wine.log" 2>&1 &
pids+=($!)

python3 - "$linux_port" "$wine_port" "$calls" "$dish_calls" "$reps" <<'PY'
import http.client, statistics, sys, time
linux, wine, calls, dish_calls, reps = (int(a) for a in sys.argv[1:])
base = "/datasnap/rest/TServerWaiterClass/"

def wait(port):
    deadline = time.time() + 120
    while time.time() < deadline:
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
            c.request("GET", base + "TestConnect/")
            if c.getresponse().status == 200:
                return
        except OSError:
            pass
        time.sleep(0.5)
    sys.exit(f"port {port}: no answer")

def per_call(port, method, n):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    c.request("GET", base + method)  # warm: the connection and the first session
    body = c.getresponse().read()
    if method == "GetDishInfo/" and b'"DishListCount":"5000"' not in body:
        sys.exit(f"port {port}: GetDishInfo does not list 5,000 entries")
    start = time.perf_counter()
    for _ in range(n):
        c.request("GET", base + method)
        r = c.getresponse()
        r.read()
        if r.status != 200:
            sys.exit(f"port {port}: {method} answered {r.status}")
    return (time.perf_counter() - start) / n * 1000

wait(linux)
wait(wine)
for method, n in (("TestConnect/", calls), ("GetDishInfo/", dish_calls)):
    ratios, lt, wt = [], [], []
    for rep in range(reps):
        order = (linux, wine) if rep % 2 == 0 else (wine, linux)
        got = {port: per_call(port, method, n) for port in order}
        lt.append(got[linux]); wt.append(got[wine]); ratios.append(got[wine] / got[linux])
    print(f"{method[:-1]:12} Linux {statistics.median(lt):8.3f} ms  Wine {statistics.median(wt):8.3f} ms"
          f"  Wine/Linux median {statistics.median(ratios):5.2f} (min {min(ratios):.2f}, max {max(ratios):.2f})")
PY
