# A throwaway MariaDB server in a folder of its own, on 127.0.0.1 and a free port.
# shellcheck shell=bash
#
#   mariadb_start DIR [OPTION...]   installs a data directory under DIR, starts mariadbd, creates
#                         the admin account and exports TRIVODESK_TEST_DB_{HOST,PORT,USER,PASSWORD,SOCKET};
#                         each OPTION (--sql-mode=..., --lower-case-table-names=0) goes to both the
#                         installer and mariadbd after the defaults below, so it overrides them
#   mariadb_stop          stops the server and removes DIR
#   mariadbd_start DIR PORT [OPTION...]   starts mariadbd on DIR's data in the background
#                         (MARIADB_PID), with the one set of flags of every server the scripts and
#                         the tests start; mariadbd_ready DIR waits until it answers
#   mariadb_socket_sql SOCK [CLIENT ARG...]   the client over the socket, as the server's own admin
#
# Whoever starts the server, root or an ordinary user, owns it: the installer gives that system
# user a database account of the same name reached over the socket without a password (the
# unix_socket plug-in), and the scripts log in as it. The tests' account, trivo_admin, has a fresh
# password that travels only in the environment.
#
# By default the server runs as Windows POS servers do for our statements: table names
# case-insensitive (lower_case_table_names=1), utf8mb4, MariaDB's default sql_mode. scripts/test
# starts a second kind with options (names compared by case, a strict sql_mode).

MARIADB_DIR=""
MARIADB_PID=""

# A port below the kernel's range for automatic ports, with nobody listening on it: a port in that
# range may be held by any outgoing connection (or its TIME_WAIT) on a busy machine, which no
# probe sees, and the server then cannot bind it.
_free_port() {
  local port low=32768 _high
  read -r low _high </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  [ "$low" -gt 13024 ] || low=13024
  for _ in $(seq 1 200); do
    port=$(( low - 12000 + RANDOM % 12000 ))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

_mariadb_bin() {
  local name
  for name in "$@"; do
    command -v "$name" 2>/dev/null && return 0
    [ -x "/usr/sbin/$name" ] && { echo "/usr/sbin/$name"; return 0; }
  done
  return 1
}

# The client over a server's socket, logged in as the system user running it.
mariadb_socket_sql() {
  local sock=$1 client
  shift
  client=$(_mariadb_bin mariadb mysql) || { echo "mariadb client not found" >&2; return 1; }
  "$client" --no-defaults -S "$sock" -u "$(id -un)" "$@"
}

# The client as the admin account of the server mariadb_start started (TRIVODESK_TEST_DB_*), in
# utf8mb4; the password reaches it through the environment only: mariadb_sql DB <file.sql
mariadb_sql() {
  local client
  client=$(_mariadb_bin mariadb mysql) || { echo "mariadb client not found" >&2; return 1; }
  MYSQL_PWD="$TRIVODESK_TEST_DB_PASSWORD" "$client" --no-defaults -h "$TRIVODESK_TEST_DB_HOST" \
    -P "$TRIVODESK_TEST_DB_PORT" -u "$TRIVODESK_TEST_DB_USER" --default-character-set=utf8mb4 "$@"
}

# A throwaway server never syncs its files (--innodb-flush-method=nosync): a test's database is
# created and dropped in a tenth of the time, and a killed server still finds what it wrote, which
# the operating system holds; only a crash of the machine would lose it.
mariadbd_start() {
  local dir=$1 port=$2 mariadbd
  shift 2
  mariadbd=$(_mariadb_bin mariadbd mysqld) || { echo "mariadbd not found" >&2; return 1; }
  "$mariadbd" --no-defaults --datadir="$dir/data" --socket="$dir/mysqld.sock" --port="$port" \
    --bind-address=127.0.0.1 --user="$(id -un)" --lower-case-table-names=1 \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --pid-file="$dir/mysqld.pid" --log-error="$dir/mysqld.log" --skip-name-resolve \
    --max-connections=1000 --innodb-buffer-pool-size=128M --innodb-flush-log-at-trx-commit=2 \
    --innodb-flush-method=nosync --tmpdir="$dir/mysqld-tmp" "$@" >/dev/null 2>>"$dir/mysqld.log" &
  MARIADB_PID=$!
}

# Waits up to 30 s for the server that mariadbd_start started in DIR to answer on its socket;
# 1 when it ended or did not answer.
mariadbd_ready() {
  local i
  for i in $(seq 1 120); do
    mariadb_socket_sql "$1/mysqld.sock" -e 'select 1' >/dev/null 2>&1 && return 0
    kill -0 "$MARIADB_PID" 2>/dev/null || return 1
    sleep 0.25
  done
  return 1
}

# Creates the tests' admin account (trivo_admin, on 127.0.0.1 and localhost) with a fresh random
# password through the server's socket, and prints that password.
mariadb_create_admin() {
  local pass
  pass=$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20)
  mariadb_socket_sql "$1" <<SQL || { echo "could not create the admin account" >&2; return 1; }
CREATE USER 'trivo_admin'@'127.0.0.1' IDENTIFIED BY '$pass';
CREATE USER 'trivo_admin'@'localhost' IDENTIFIED BY '$pass';
GRANT ALL PRIVILEGES ON *.* TO 'trivo_admin'@'127.0.0.1' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO 'trivo_admin'@'localhost' WITH GRANT OPTION;
SQL
  printf '%s' "$pass"
}

mariadb_start() {
  MARIADB_DIR=$1
  shift
  mkdir -p "$MARIADB_DIR"
  local data="$MARIADB_DIR/data" sock="$MARIADB_DIR/mysqld.sock" log="$MARIADB_DIR/mysqld.log"
  # A temp folder of its own: a server that starts removes the temp tables it finds in its temp
  # folder, those of another server's installation among them.
  local tmp="$MARIADB_DIR/mysqld-tmp"
  mkdir -p "$tmp"
  local user
  user=$(id -un)
  local installdb
  installdb=$(_mariadb_bin mariadb-install-db mysql_install_db) || { echo "mariadb-install-db not found" >&2; return 1; }

  # --auth-root-socket-user makes the account of the user running this, root or not.
  "$installdb" --no-defaults --datadir="$data" --user="$user" --auth-root-authentication-method=socket \
    --auth-root-socket-user="$user" --skip-test-db --lower-case-table-names=1 \
    --character-set-server=utf8mb4 --tmpdir="$tmp" "$@" >"$MARIADB_DIR/install.log" 2>&1 \
    || { cat "$MARIADB_DIR/install.log" >&2; return 1; }

  local port attempt
  for attempt in 1 2 3 4 5; do
    port=$(_free_port)
    mariadbd_start "$MARIADB_DIR" "$port" "$@" || return 1
    mariadbd_ready "$MARIADB_DIR" && break
    kill "$MARIADB_PID" 2>/dev/null; wait "$MARIADB_PID" 2>/dev/null
    MARIADB_PID=""
  done
  [ -n "$MARIADB_PID" ] || { echo "MariaDB did not start" >&2; tail -n 30 "$log" >&2; return 1; }

  local pass
  pass=$(mariadb_create_admin "$sock") || return 1
  export TRIVODESK_TEST_DB_HOST=127.0.0.1
  export TRIVODESK_TEST_DB_PORT=$port
  export TRIVODESK_TEST_DB_USER=trivo_admin
  export TRIVODESK_TEST_DB_PASSWORD=$pass
  export TRIVODESK_TEST_DB_SOCKET=$sock
  export TRIVODESK_TEST_DB_DIR=$MARIADB_DIR
}

mariadb_stop() {
  if [ -n "$MARIADB_PID" ]; then
    kill "$MARIADB_PID" 2>/dev/null
    local i
    for i in $(seq 1 80); do kill -0 "$MARIADB_PID" 2>/dev/null || break; sleep 0.25; done
    kill -9 "$MARIADB_PID" 2>/dev/null
    wait "$MARIADB_PID" 2>/dev/null
    MARIADB_PID=""
  fi
  if [ -n "$MARIADB_DIR" ] && [ -d "$MARIADB_DIR" ]; then
    rm -rf "$MARIADB_DIR"
  fi
  MARIADB_DIR=""
}
