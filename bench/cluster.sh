#!/usr/bin/env bash
# A save on the three-node throwaway Galera cluster beside the single throwaway server, started
# side by side, and the longest pause when the node in use is killed (cluster_bench.cpp).
# BUILD_DIR chooses the build tree (default build/).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/common.sh"
source "$root/scripts/lib/mariadb.sh"
source "$root/scripts/lib/galera.sh"
build=${BUILD_DIR:-$root/build}
galera_available || { echo "the Galera provider (galera-4) or rsync is not installed" >&2; exit 1; }
cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target bench_cluster -j4 || exit 1
dir=$(mktemp -d "${TMPDIR:-/tmp}/trivodesk-bench.XXXXXX")
trap 'mariadb_stop; galera_stop; rm -rf "$dir"' EXIT
trap 'exit 130' INT TERM
galera_start "$dir/cluster" || exit 1
export BENCH_CLUSTER_DB_PORT=$TRIVODESK_TEST_DB_PORT BENCH_CLUSTER_DB_PASSWORD=$TRIVODESK_TEST_DB_PASSWORD
mariadb_start "$dir/single" || exit 1
export HOME="$dir/home" TMPDIR="$dir/tmp"
mkdir -p "$HOME" "$TMPDIR"
"$build/bench/bench_cluster"
