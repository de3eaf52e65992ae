#!/usr/bin/env bash
# trivodesk-host.exe --show under Wine on an X server: the entry shows the control window modally
# with its texts, its log holds the version block and the information block, a close hides it and
# the entry returns, and the service keeps answering while the window is hidden. Without a
# database: the window is still built and shown, with the start-up's failures in its log.
#   host_window_test.sh BUILD-DIR SOURCE-DIR
set -euo pipefail
build=$1 root=$2
source "$root/scripts/lib/mariadb.sh"
[ -n "${DISPLAY:-}" ] || { echo "no X server (DISPLAY) for the window" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/trivo-win-window.XXXXXX")
host_pid=""
fail() {
  echo "FAIL: $*" >&2
  for f in probe.out host.log; do [ -f "$work/$f" ] && { echo "--- $f" >&2; cat "$work/$f" >&2; }; done
  exit 1
}
cleanup() {
  [ -z "$host_pid" ] || kill "$host_pid" 2>/dev/null || true
  [ -z "$host_pid" ] || wait "$host_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

http_port=$(_free_port)
socket_port=$(_free_port)
while [ "$socket_port" = "$http_port" ]; do socket_port=$(_free_port); done
(cd "$build" && exec env TRIVODESK_HTTP_PORT="$http_port" TRIVODESK_SOCKET_PORT="$socket_port" \
  wine trivodesk-host.exe --show --wp-id 1 --emp-id 7) >"$work/host.log" 2>&1 &
host_pid=$!

(cd "$build" && wine window_probe.exe) >"$work/probe.raw" 2>&1 || { cp "$work/probe.raw" "$work/probe.out"; fail "window_probe.exe"; }
# Wine writes the program's line breaks as CR LF.
tr -d '\r' <"$work/probe.raw" >"$work/probe.out"
expect() { grep -qxF -- "$1" "$work/probe.out" || fail "no control: $1"; }
expect "caption|Kestrova Plugins"
expect "Static|для подключения мобильного телефона официанта отсканируйте QR код"
expect "Button|Локальные уведомления"
expect "Button|Тест"
expect "Static|закрыть окно"
version=$(sed -n 's/^project(trivodesk VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
log=$(grep '^Edit|' "$work/probe.out") || fail "no log control"
for line in "*** служебная информация ***" "Версия компонента: $version" "IdEmp: 7"; do
  grep -qF -- "$line" <<<"$log" || fail "the log lacks: $line"
done
grep -q '^hidden$' "$work/probe.out" || fail "not hidden"

# The entry returned with the close, and the service goes on.
for _ in $(seq 1 120); do
  grep -q "trivodesk-host: serving" "$work/host.log" && break
  kill -0 "$host_pid" 2>/dev/null || fail "trivodesk-host.exe ended"
  sleep 0.5
done
grep -q "trivodesk-host: serving" "$work/host.log" || fail "the entry did not return after the close"
answer=$(curl -fsS --max-time 10 \
  "http://127.0.0.1:$http_port/datasnap/rest/TServerWaiterClass/TestConnect/") || fail "no TestConnect"
[ "$answer" = '{"result":[true]}' ] || fail "TestConnect: $answer"
echo "1 passed, 0 failed"
