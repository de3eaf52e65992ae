#!/usr/bin/env bash
# What a TestConnect costs the frame server in its own (user-space) instructions, beside the bare
# Beast server of http_frame.sh answering the same request bytes: each server runs under
# callgrind, wrk sends it DURATION (default 5s) of keep-alive requests on 4 connections after a
# warm-up, and the instructions counted over exactly that span are divided by its requests.
# Instructions do not move with what the rest of the machine does, where the requests per second
# of http_frame.sh move by more than the frame's own share of a request (the kernel's loopback
# send and receive and the wake-ups are most of it, the same in both servers); the two together
# say what the frame costs and what part of the request that is.
#
#   kept session     every request names one session in its Pragma header; the bare server gets
#                    the same header, so that both parse the same bytes
#   without session  no Pragma: the frame opens a session per request and names it in its answer
#
# Needs valgrind (callgrind_control) and wrk. BUILD_DIR defaults to build/; a RelWithDebInfo or
# Release tree gives the figures that mean something.
set -uo pipefail
needs="valgrind callgrind_control callgrind_annotate"
scratch=http-instructions
# shellcheck source-path=SCRIPTDIR source=support/test_connect.sh
source "$(dirname "$0")/support/test_connect.sh"

# Prints "instructions requests" for one server mode and one Pragma header ("" for none).
count() {
  serve "$1" valgrind --tool=callgrind --callgrind-out-file="$dir/cg.%p" --dump-instr=no
  [ -n "$url" ] || { echo "0 0"; return; }
  sessionArgs "$2"
  wrk -t1 -c4 -d2s "${args[@]}" "$url" >/dev/null
  callgrind_control -z "$spid" >/dev/null 2>&1
  local requests
  requests=$(wrk -t1 -c4 -d"$duration" "${args[@]}" "$url" | awk '/requests in/ { print $1 }')
  rm -f "$dir"/cg.*
  callgrind_control -d "$spid" >/dev/null 2>&1
  stopServer INT
  local dump
  dump=$(ls -S "$dir"/cg.* 2>/dev/null | head -1)
  local instructions
  instructions=$(callgrind_annotate "$dump" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')
  echo "${instructions:-0} ${requests:-0}"
}

report() {
  local name=$1 frame=$2 bare=$3
  read -r fi fr <<<"$frame"
  read -r bi br <<<"$bare"
  if [ "${fr:-0}" = 0 ] || [ "${br:-0}" = 0 ]; then
    echo "$name: no measurement"
    return 1
  fi
  awk -v n="$name" -v fi="$fi" -v fr="$fr" -v bi="$bi" -v br="$br" 'BEGIN {
    printf "%s: frame %.0f instructions per request (%d requests), bare %.0f (%d); frame / bare = %.3f\n",
      n, fi / fr, fr, bi / br, br, (fi / fr) / (bi / br) }'
}

failed=0
report "TestConnect, kept session" "$(count frame session)" "$(count bare session)" || failed=1
report "TestConnect, without a session" "$(count frame '')" "$(count bare '')" || failed=1
exit $failed
