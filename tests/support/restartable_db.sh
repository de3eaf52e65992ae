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
    port=$3
    mariadbd=$(_mariadb_bin mariadbd mysqld) || exit 1
    "$mariadbd" --no-defaults --datadir="$dir/data" --socket="$dir/mysqld.sock" --port="$port" \
      --bind-address=127.0.0.1 --user="$(id -un)" --lower-case-table-names=1 \
      --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
      --pid-file="$dir/mysqld.pid" --log-error="$dir/mysqld.log" --skip-name-resolve \
      --tmpdir="$dir/mysqld-tmp" >/dev/null 2>>"$dir/mysqld.log" &
    for _ in $(seq 1 120); do
      mariadb_socket_sql "$dir/mysqld.sock" -e 'select 1' >/dev/null 2>&1 && exit 0
      sleep 0.25
    done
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
