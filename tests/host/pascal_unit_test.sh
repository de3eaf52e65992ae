#!/usr/bin/env bash
# The Delphi unit dist/delphi/TrivoDesk.pas compiled with Free Pascal in Delphi mode against the
# library, and a host program through it: a map without key 7 fails with the library's message,
# and a full map's values arrive as UTF-8 (the Cyrillic database host is reported as it was).
#   pascal_unit_test.sh UNIT-DIR LIBRARY-DIR WORK-DIR
set -euo pipefail
unit_dir=$1 library_dir=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work" && mkdir -p "$work/downloads"  # the log file goes there, not to the user's
fpc -Mdelphi -vew -Fu"$unit_dir" -Fl"$library_dir" -FU"$work" -o"$work/map_caller" \
  "$here/pascal/map_caller.pas" >"$work/fpc.log" 2>&1 || { cat "$work/fpc.log"; exit 1; }

fail() { echo "FAIL: $*" >&2; exit 1; }
export LD_LIBRARY_PATH=$library_dir XDG_DOWNLOAD_DIR=$work/downloads QT_QPA_PLATFORM=offscreen
missing=$("$work/map_caller" missing)
[ "$missing" = "1 Item not found (key 7)" ] || fail "a map without key 7 gave: $missing"

# Ports of their own, so that the service does not meet another test's.
source "$here/../../scripts/lib/mariadb.sh"
TRIVODESK_HTTP_PORT=$(_free_port)
TRIVODESK_SOCKET_PORT=$(_free_port)
while [ "$TRIVODESK_SOCKET_PORT" = "$TRIVODESK_HTTP_PORT" ]; do TRIVODESK_SOCKET_PORT=$(_free_port); done
export TRIVODESK_HTTP_PORT TRIVODESK_SOCKET_PORT
# The service's lines are copied to standard error: the information block names the database host.
full=$(TRIVODESK_LOG_STDERR=1 "$work/map_caller" full 2>"$work/stderr")
[ "$full" = "0 " ] || fail "a full map gave: $full"
grep -q "IP сервера БД: сервер-бд.invalid;" "$work/stderr" ||
  fail "the database host did not arrive as UTF-8: $(cat "$work/stderr")"
echo "1 passed, 0 failed"
