# A throwaway three-node Galera cluster on 127.0.0.1, in a folder of its own; needs mariadb.sh.
# shellcheck shell=bash
#
#   galera_available      0 when the Galera provider (Debian's galera-4) and rsync are installed
#   galera_start DIR      installs node 1 under DIR/node1, bootstraps the cluster on it, creates the
#                         admin account, lets nodes 2 and 3 join (each takes node 1's data by an
#                         rsync state transfer) and waits until all three are synced; exports
#                         TRIVODESK_TEST_DB_{HOST,PORT,USER,PASSWORD,SOCKET} for node 1 and
#                         TRIVODESK_TEST_CLUSTER_NODES, the three nodes as 127.0.0.1:PORT,... in
#                         node order, and TRIVODESK_TEST_CLUSTER_DIR
#   galera_stop           stops every node (those a test restarted as well) and removes DIR
#
# Each node N has DIR/nodeN/start, which starts it again (joining the others, never
# bootstrapping), and writes its process id to DIR/nodeN/mysqld.pid; a test kills a node by that id
# and restarts it with `bash DIR/nodeN/start`. Every node has its own ports below the kernel's
# range for automatic ports: the client's, the group channel's, the incremental transfer's and the
# rsync state transfer's.
#
# Root runs the nodes as the system user mysql (the server's package makes it), as a Debian
# server runs: the rsync daemon of a state transfer then writes the joiner's data as the server
# does, where under root it would switch to nobody. Every other user runs the nodes as itself.

GALERA_DIR=""
GALERA_PROVIDER=${GALERA_PROVIDER:-/usr/lib/galera/libgalera_smm.so}

galera_available() {
  [ -r "$GALERA_PROVIDER" ] && command -v rsync >/dev/null 2>&1
}

_galera_user() {
  if [ "$(id -u)" -eq 0 ] && id mysql >/dev/null 2>&1; then echo mysql; else id -un; fi
}

# Writes DIR/nodeN/start: mariadbd with the node's ports and the cluster's addresses; extra
# arguments (--wsrep-new-cluster) go to this first start only.
_galera_write_start() {
  local n=$1 node="$GALERA_DIR/node$1" mariadbd user
  mariadbd=$(_mariadb_bin mariadbd mysqld) || { echo "mariadbd not found" >&2; return 1; }
  user=$(_galera_user)
  local port=${_galera_client[$n]} group=${_galera_group[$n]} ist=${_galera_ist[$n]}
  local sst=${_galera_sst[$n]}
  local members="127.0.0.1:${_galera_group[1]},127.0.0.1:${_galera_group[2]},127.0.0.1:${_galera_group[3]}"
  # The same flags as the single throwaway server (mariadbd_start), then the node's own.
  cat >"$node/start" <<EOF
#!/usr/bin/env bash
# Starts node $n of the throwaway cluster in the background; its id goes to mysqld.pid.
cd "$node" || exit 1
"$mariadbd" --no-defaults --datadir="$node/data" --socket="$node/mysqld.sock" --port=$port \\
  --bind-address=127.0.0.1 --user=$user --lower-case-table-names=1 \\
  --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \\
  --pid-file="$node/mysqld.pid" --log-error="$node/mysqld.log" --skip-name-resolve \\
  --max-connections=1000 --innodb-buffer-pool-size=64M --innodb-flush-log-at-trx-commit=2 \\
  --innodb-flush-method=nosync --innodb-log-file-size=16M --tmpdir="$node/mysqld-tmp" \\
  --binlog-format=ROW --default-storage-engine=InnoDB --innodb-autoinc-lock-mode=2 \\
  --wsrep-on=ON --wsrep-provider="$GALERA_PROVIDER" --wsrep-cluster-name=trivodesk-test \\
  --wsrep-node-name=node$n --wsrep-node-address=127.0.0.1:$group \\
  --wsrep-cluster-address="gcomm://$members" \\
  --wsrep-provider-options="gmcast.listen_addr=tcp://127.0.0.1:$group;ist.recv_addr=127.0.0.1:$ist;gcache.size=32M" \\
  --wsrep-sst-method=rsync --wsrep-sst-receive-address=127.0.0.1:$sst "\$@" \\
  </dev/null >/dev/null 2>>"$node/mysqld.log" &
EOF
  chmod 755 "$node/start"
}

# The node's own view: 0 once it is a synced member of a primary cluster of size WANT.
_galera_synced() {
  local node="$GALERA_DIR/node$1" want=$2 state
  state=$(mariadb_socket_sql "$node/mysqld.sock" -N -B -e \
    "select concat(max(if(variable_name='wsrep_local_state_comment',variable_value,'')),'/',
       max(if(variable_name='wsrep_cluster_size',variable_value,'')))
     from information_schema.global_status
     where variable_name in ('wsrep_local_state_comment','wsrep_cluster_size')" 2>/dev/null)
  [ "$state" = "Synced/$want" ]
}

# Waits up to 90 s for node N to be synced in a cluster of WANT nodes; 1 when its server ended.
_galera_wait() {
  local n=$1 want=$2 i pid
  for i in $(seq 1 360); do
    _galera_synced "$n" "$want" && return 0
    pid=$(cat "$GALERA_DIR/node$n/mysqld.pid" 2>/dev/null)
    # Before its pid file exists the server is still starting (or taking its state transfer).
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then return 1; fi
    sleep 0.25
  done
  return 1
}

galera_start() {
  GALERA_DIR=$1
  mkdir -p "$GALERA_DIR"
  local user n installdb
  user=$(_galera_user)
  installdb=$(_mariadb_bin mariadb-install-db mysql_install_db) || { echo "mariadb-install-db not found" >&2; return 1; }
  _galera_client=("") _galera_group=("") _galera_ist=("") _galera_sst=("")
  local used=" "
  for n in 1 2 3; do
    mkdir -p "$GALERA_DIR/node$n/mysqld-tmp" "$GALERA_DIR/node$n/data"
    local kind port
    for kind in client group ist sst; do
      # Twelve distinct ports: _free_port only knows nobody listens yet.
      for _ in $(seq 1 50); do
        port=$(_free_port) || return 1
        case $used in *" $port "*) continue ;; esac
        break
      done
      used+="$port "
      eval "_galera_$kind[$n]=$port"
    done
  done
  # The nodes' user must reach its folders: the temp folder may be root's, mode 700.
  if [ "$user" != "$(id -un)" ]; then
    chmod 755 "$GALERA_DIR"
    chown -R "$user" "$GALERA_DIR"/node1 "$GALERA_DIR"/node2 "$GALERA_DIR"/node3
    local parent
    parent=$(dirname "$GALERA_DIR")
    # A parent temp folder of the caller's own (scripts/test's) must let it pass, too.
    [ -O "$parent" ] && chmod o+x "$parent"
  fi
  "$installdb" --no-defaults --datadir="$GALERA_DIR/node1/data" --user="$user" \
    --auth-root-authentication-method=socket --auth-root-socket-user="$(id -un)" --skip-test-db \
    --lower-case-table-names=1 --character-set-server=utf8mb4 --tmpdir="$GALERA_DIR/node1/mysqld-tmp" \
    >"$GALERA_DIR/install.log" 2>&1 || { cat "$GALERA_DIR/install.log" >&2; return 1; }
  for n in 1 2 3; do _galera_write_start "$n" || return 1; done

  bash "$GALERA_DIR/node1/start" --wsrep-new-cluster
  _galera_wait 1 1 || { echo "Galera node 1 did not start" >&2; tail -n 30 "$GALERA_DIR/node1/mysqld.log" >&2; return 1; }
  local pass
  pass=$(mariadb_create_admin "$GALERA_DIR/node1/mysqld.sock") || return 1
  # One joiner at a time: node 1 is the donor of both transfers.
  for n in 2 3; do
    bash "$GALERA_DIR/node$n/start"
    _galera_wait "$n" "$n" || { echo "Galera node $n did not join" >&2; tail -n 30 "$GALERA_DIR/node$n/mysqld.log" >&2; return 1; }
  done
  export TRIVODESK_TEST_DB_HOST=127.0.0.1
  export TRIVODESK_TEST_DB_PORT=${_galera_client[1]}
  export TRIVODESK_TEST_DB_USER=trivo_admin
  export TRIVODESK_TEST_DB_PASSWORD=$pass
  export TRIVODESK_TEST_DB_SOCKET=$GALERA_DIR/node1/mysqld.sock
  export TRIVODESK_TEST_DB_DIR=$GALERA_DIR
  export TRIVODESK_TEST_CLUSTER_NODES="127.0.0.1:${_galera_client[1]},127.0.0.1:${_galera_client[2]},127.0.0.1:${_galera_client[3]}"
  export TRIVODESK_TEST_CLUSTER_DIR=$GALERA_DIR
}

galera_stop() {
  [ -n "$GALERA_DIR" ] || return 0
  local n pid pids=()
  for n in 1 2 3; do
    pid=$(cat "$GALERA_DIR/node$n/mysqld.pid" 2>/dev/null) || continue
    # A node killed by a test leaves its pid file behind: the id must still be that node's.
    [ -n "$pid" ] && { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null | grep -qF "$GALERA_DIR/node$n/" \
      && kill "$pid" 2>/dev/null && pids+=("$pid")
  done
  local i
  for i in $(seq 1 120); do
    local alive=""
    for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=yes; done
    [ -n "$alive" ] || break
    sleep 0.25
  done
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null; done
  # A node that a test started reports to no shell here: its end is not ours to wait for.
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  [ -d "$GALERA_DIR" ] && rm -rf "$GALERA_DIR"
  GALERA_DIR=""
}
