#!/usr/bin/env bash
# What a TestConnect asks of the kernel in the frame server and in the bare Beast server of
# http_frame.sh, per request: system calls, switches between threads, and timers started. wrk sends
# each server DURATION (default 5s) of keep-alive requests on 32 connections after a warm-up, and
# perf counts those events in the server's process over that span. Most of a request's time is
# the kernel's (the loopback send and receive and the wake-ups), and these counts, unlike the
# requests per second, do not move with the rest of the machine: equal counts and fewer
# instructions of our own (http_instructions.sh) mean the frame is not slower per request than the
# bare server, whatever a run's noise says.
#
#   kept session     every request names one session in its Pragma header; the bare server gets
#                    the same header, so that both parse the same bytes
#   without session  no Pragma: the frame opens a session per request and names it in its answer
#
# Needs perf with access to the tracepoints (root, or kernel.perf_event_paranoid at -1) and wrk.
# BUILD_DIR defaults to build/; a RelWithDebInfo or Release tree gives the figures that mean
# something.
set -uo pipefail
needs=perf
scratch=http-kernel
# shellcheck source-path=SCRIPTDIR source=support/test_connect.sh
source "$(dirname "$0")/support/test_connect.sh"
events=raw_syscalls:sys_enter,context-switches,timer:timer_start

# Prints "system-calls switches timers" per request for one server mode and one Pragma header
# ("" for none), or nothing when it could not be measured.
count() {
  serve "$1"
  [ -n "$url" ] || return
  sessionArgs "$2"
  wrk -t4 -c32 -d1s "${args[@]}" "$url" >/dev/null
  perf stat -x, -e "$events" -p "$spid" -o "$dir/stat" -- sleep "$((${duration%s} + 1))" 2>/dev/null &
  local counting=$!
  local requests
  requests=$(wrk -t4 -c32 -d"$duration" "${args[@]}" "$url" | awk '/requests in/ { print $1 }')
  wait "$counting"
  stopServer TERM
  [ -n "$requests" ] || return
  awk -F, -v n="$requests" '
    /^[0-9]/ { v[$3] = $1 / n }
    END {
      if (!("raw_syscalls:sys_enter" in v)) exit
      printf "%.2f %.2f %.2f\n", v["raw_syscalls:sys_enter"], v["context-switches"], v["timer:timer_start"]
    }' "$dir/stat"
}

report() {
  local name=$1 frame=$2 bare=$3
  if [ -z "$frame" ] || [ -z "$bare" ]; then
    echo "$name: no measurement (is perf allowed to read the tracepoints?)"
    return 1
  fi
  read -r fs fc ft <<<"$frame"
  read -r bs bc bt <<<"$bare"
  printf '%s, per request: system calls frame %s, bare %s; switches between threads %s, %s; timers started %s, %s\n' \
    "$name" "$fs" "$bs" "$fc" "$bc" "$ft" "$bt"
}

failed=0
report "TestConnect, kept session" "$(count frame session)" "$(count bare session)" || failed=1
report "TestConnect, without a session" "$(count frame '')" "$(count bare '')" || failed=1
exit $failed
