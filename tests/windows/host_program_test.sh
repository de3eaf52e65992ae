#!/usr/bin/env bash
# trivodesk-host.exe under Wine, driven from Linux as a phone would: TrivoDesk.dll loaded by name
# and its stdcall entry called, TestConnect and the version text of the DLL's version resource
# over HTTP, the menu read from the test server with the Russian regional separator, and the
# entry's information block; --pairing and --check as the Linux program prints them, the settings
# file found in the user's local application data folder.
#   host_program_test.sh BUILD-DIR SOURCE-DIR   (TRIVODESK_TEST_DB_* name the test server)
set -euo pipefail
build=$1 root=$2
source "$root/scripts/lib/mariadb.sh"
: "${TRIVODESK_TEST_DB_PORT:?no test server coordinates}"
fail() { echo "FAIL: $*" >&2; [ -f "$work/host.log" ] && cat "$work/host.log" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/trivo-win-host.XXXXXX")
db=trivo_win_host_$$
host_pid=""
cleanup() {
  [ -z "$host_pid" ] || kill "$host_pid" 2>/dev/null || true
  [ -z "$host_pid" ] || wait "$host_pid" 2>/dev/null || true
  mariadb_sql -e "DROP DATABASE IF EXISTS $db" || true
  rm -rf "$work"
}
trap cleanup EXIT

mariadb_sql -e "CREATE DATABASE $db CHARACTER SET utf8mb4"
cat "$root/schema/pos_schema.sql" "$root/schema/pos_schema_waiter.sql" | mariadb_sql "$db"
mariadb_sql "$db" -e "INSERT INTO s_automated_point (id, name, menuid) VALUES (1, 'Зал', NULL);
  INSERT INTO s_items (id, name, parentid, isgroup, price, weight, measurement, i_useinmenu,
    mark_deleted) VALUES (11, 'Чай', 0, 0, 50, 0.2, 3, 1, 0), (12, 'Кофе', 0, 0, 120.5, NULL, NULL, 1, 0)"

http_port=$(_free_port)
socket_port=$(_free_port)
while [ "$socket_port" = "$http_port" ]; do socket_port=$(_free_port); done
(cd "$build" && exec env TRIVODESK_HTTP_PORT="$http_port" TRIVODESK_SOCKET_PORT="$socket_port" \
  TRIVODESK_DB_PASSWORD="$TRIVODESK_TEST_DB_PASSWORD" wine trivodesk-host.exe \
  --db-host 127.0.0.1 --db-port "$TRIVODESK_TEST_DB_PORT" --db-name "$db" \
  --db-user "$TRIVODESK_TEST_DB_USER" --wp-id 1 --emp-id 1) >"$work/host.log" 2>&1 &
host_pid=$!

base=http://127.0.0.1:$http_port/datasnap/rest/TServerWaiterClass
answer=""
for _ in $(seq 1 240); do
  answer=$(curl -fsS --max-time 5 "$base/TestConnect/" 2>/dev/null) && break
  kill -0 "$host_pid" 2>/dev/null || fail "trivodesk-host.exe ended"
  sleep 0.5
done
[ "$answer" = '{"result":[true]}' ] || fail "TestConnect: $answer"
expected_version=$(sed -n 's/^project(trivodesk VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
version=$(curl -fsS --max-time 10 "$base/GetConnectorVersion/")
[ "$version" = "{\"result\":[\"$expected_version\"]}" ] || fail "GetConnectorVersion: $version"
menu=$(curl -fsS --max-time 30 "$base/GetDishInfo/")
grep -qF '"DishListCount":"2"' <<<"$menu" || fail "GetDishInfo: $menu"
grep -qF '"price":"120,5","name":"\u041A\u043E\u0444\u0435"' <<<"$menu" || fail "GetDishInfo: $menu"
# The entry's information block, copied to standard error (the log file takes the error lines).
grep -q "IP сервера БД: 127.0.0.1;" "$work/host.log" || fail "no information block"
grep -q "ID рабочего места: 1;" "$work/host.log" || fail "no information block"

# --pairing: the code in block characters, as many text rows as the symbol has module rows halved
# (the quiet zone included, a row of light blocks on top), and the payload.
pairing=$(cd "$build" && wine trivodesk-host.exe --pairing --wp-id 3 --emp-id 17 2>&1 | tr -d '\r') ||
  fail "--pairing: $pairing"
grep -qE '^Pairing payload: [0-9.]+WpId=3EmpId=17$' <<<"$pairing" || fail "--pairing: $pairing"
rows=$(grep -c '[█▀▄]' <<<"$pairing")
width=$(head -n 1 <<<"$pairing" | wc -m)
[ "$(head -n 1 <<<"$pairing" | tr -d '█\n')" = "" ] || fail "--pairing: no quiet zone: $pairing"
[ "$rows" -eq $((width / 2)) ] || fail "--pairing: $rows rows of $((width - 1)) columns"

# --check, with the settings file in the user's local application data folder (a setting the
# other programs do not read, so that they may run meanwhile): one line per check, every one OK,
# and no secret; then a wrong database password fails the login with the hint.
settings_dir="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/TrivoDesk"
mkdir -p "$settings_dir"
printf 'WindowLogLines=5000\r\n' >"$settings_dir/trivodesk.conf"
trap 'rm -rf "$settings_dir"; cleanup' EXIT
check_http=$(_free_port)
check_socket=$(_free_port)
while [ "$check_socket" = "$check_http" ]; do check_socket=$(_free_port); done
run_check() {
  (cd "$build" && env TRIVODESK_HTTP_PORT="$check_http" TRIVODESK_SOCKET_PORT="$check_socket" \
    TRIVODESK_WAITER_ACCOUNT_PASSWORD=win-check-secret-8 "$@" wine trivodesk-host.exe --check \
    --db-host 127.0.0.1 --db-port "$TRIVODESK_TEST_DB_PORT" --db-name "$db" \
    --db-user "$TRIVODESK_TEST_DB_USER" --wp-id 1 --emp-id 1 2>&1 | tr -d '\r')
}
kill "$host_pid"; wait "$host_pid" 2>/dev/null || true; host_pid=""
status=0
check=$(run_check TRIVODESK_DB_PASSWORD="$TRIVODESK_TEST_DB_PASSWORD") || status=$?
[ "$status" -eq 0 ] || fail "--check ended with $status: $check"
for part in "OK   settings: read C:\\users\\$(id -un)\\AppData\\Local\\TrivoDesk\\trivodesk.conf" \
  "OK   database login: " "OK   rights: " "OK   tables: " "OK   http port: " "OK   socket port: " \
  "OK   waiter account: " "OK   push: " "OK   log folder: "; do
  grep -qF -- "$part" <<<"$check" || fail "--check: no '$part' in: $check"
done
! grep -q "FAIL" <<<"$check" || fail "--check: $check"
status=0
check=$(run_check TRIVODESK_DB_PASSWORD=not-the-password) || status=$?
[ "$status" -eq 1 ] || fail "--check with a wrong password ended with $status: $check"
grep -qF "FAIL database login: Access denied" <<<"$check" || fail "--check: $check"
grep -qF "TRIVODESK_DB_PASSWORD" <<<"$check" || fail "--check: $check"
for secret in "$TRIVODESK_TEST_DB_PASSWORD" win-check-secret-8 not-the-password; do
  ! grep -qF -- "$secret" <<<"$check" || fail "--check shows a secret: $check"
done
echo "3 passed, 0 failed"
