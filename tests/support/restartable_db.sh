#!/usr/bin/env bash
# A second throwaway MariaDB server that a test may stop and start again on the same port and data.
#
#   restartable_db.sh start DIR        installs and starts it; prints its port, then the admin
#                                      password (to the test's pipe only)
#   restartable_db.sh stop DIR         stops the server (the data stays)
#   restartable_db.sh resume DIR PORT  starts it again on PORT
#   restartable_db.sh freeze DIR       stalls it with SIGSTOP: connections stay open, nothing answers
#   restartable_db.sh thaw DIR         lets a frozen server go on (SIGCONT)
#   restartable_db.sh remove DIR       stops it and removes DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/mariadb.sh"
cmd=$1
dir=$2

stop_server() {
  local pid
  pid=$(cat "$dir/mysqld.pid" 2>/dev/null) || return 0
  kill -CONT "$pid" 2>/dev/null  # a frozen server hears the stop only once it runs again
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 120); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.25; done
  kill -9 "$pid" 2>/dev/null
}

case "$cmd" in
  start)
    mariadb_start "$dir" >/dev/null 2>"$dir.start.log" || { cat "$dir.start.log" >&2; exit 1; }
    rm -f "$dir.start.log"
    printf '%s\n%s\n' "$TRIVODESK_TEST_DB_PORT" "$TRIVODESK_TEST_DB_PASSWORD"
    ;;
  stop)
    stop_server
    ;;
  freeze | thaw)
    pid=$(cat "$dir/mysqld.pid") || exit 1
    kill "-$([ "$cmd" = freeze ] && echo STOP || echo CONT)" "$pid"
    ;;
  resume)
    # The flags of the first start, from the scripts' one set.
    mariadbd_start "$dir" "$3" || exit 1
    mariadbd_ready "$dir" && exit 0
    echo "MariaDB did not start again" >&2
    exit 1
    ;;
  remove)
    stop_server
    rm -rf "$dir"
    ;;
  *)
    echo "usage: $0 start|stop|resume|freeze|thaw|remove DIR [PORT]" >&2
    exit 2
    ;;
esac
