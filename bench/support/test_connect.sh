# shellcheck shell=bash
# Sourced by http_instructions.sh and http_kernel_events.sh, which both count what one
# TestConnect costs the frame server and the bare Beast server of http_frame.sh over a span of
# wrk's keep-alive requests, with a kept session and without one. Before sourcing, set
# `needs` (the tools besides wrk and curl) and `scratch` (a word for the temporary folder's
# name). It builds bench_http_frame into BUILD_DIR (default build/) and sets root, bin, dir, path
# and duration (DURATION, default 5s).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
duration=${DURATION:-5s}
for tool in $needs wrk curl; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
cmake -S "$root" -B "$build" >/dev/null &&
  cmake --build "$build" --target bench_http_frame -j"$(nproc)" >/dev/null ||
  { echo "the build of bench_http_frame failed" >&2; exit 1; }
bin=$build/bench/bench_http_frame
dir=$(mktemp -d "${TMPDIR:-/tmp}/trivodesk-$scratch.XXXXXX")
path=/datasnap/rest/TServerWaiterClass/TestConnect/
spid=''
cleanup() {
  [ -n "$spid" ] && kill "$spid" 2>/dev/null && wait "$spid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT

# Starts server MODE (frame or bare), under the command given after it if any, and sets spid and
# url; url stays empty (and the server's errors are shown) when it did not start within 30 s.
serve() {
  local mode=$1 out=$dir/$1.out
  shift
  "$@" "$bin" "$mode" 0 >"$out" 2>"$dir/$mode.err" &
  spid=$!
  url=''
  local i port=''
  for i in $(seq 1 300); do
    port=$(awk '/^port /{print $2; exit}' "$out" 2>/dev/null)
    [ -n "$port" ] && break
    sleep 0.1
  done
  if [ -n "$port" ]; then url=http://127.0.0.1:$port$path; else cat "$dir/$mode.err" >&2; fi
}

# Sets `args`, wrk's extra options: with "session" a Pragma header naming the frame's own session
# (for the bare server an id of the same form, so that both parse the same bytes); else none.
sessionArgs() {
  args=()
  [ "$1" = session ] || return 0
  local id
  id=$(curl -s -D - -o /dev/null "$url" | tr -d '\r' |
    awk -F': ' 'tolower($1) == "pragma" { split($2, a, ","); print a[1] }')
  args=(-H "Pragma: ${id:-dssession=123456.654321.111111}")
}

# Ends the server started last (with the signal given) and waits for it.
stopServer() {
  kill -"$1" "$spid" 2>/dev/null
  wait "$spid" 2>/dev/null
  spid=''
}
