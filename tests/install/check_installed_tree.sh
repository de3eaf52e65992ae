#!/usr/bin/env bash
# The installed tree: cmake --install into a staging folder, then its files, the plug-in's
# SONAME, a C caller of ShowTrivoDesk built through pkg-config and through find_package and run,
# the unit verified by systemd-analyze, and the Debian package with its dependencies.
#   check_installed_tree.sh BUILD_DIR SOURCE_DIR WORK_DIR window|nowindow
# A tree built without the window depends on no Qt library.
set -euo pipefail
build=$1 source=$2 work=$3 window=$4
rm -rf "$work"
mkdir -p "$work"
stage=$work/stage
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$stage" >"$work/install.log"
libdir=""
for d in lib lib64 $(cd "$stage" && echo lib/*-linux-gnu); do
  if [ -e "$stage/$d/libtrivodesk.so.1" ]; then libdir=$d; break; fi
done
[ -n "$libdir" ] || fail "no libtrivodesk.so.1 below $stage"
for file in bin/trivodesk-host "$libdir/libtrivodesk.so.1" "$libdir/libtrivodesk.so" \
  include/trivodesk/TrivoDeskExport.h "$libdir/pkgconfig/trivodesk.pc" \
  "$libdir/cmake/TrivoDesk/TrivoDeskConfig.cmake" "$libdir/cmake/TrivoDesk/TrivoDeskConfigVersion.cmake" \
  share/man/man1/trivodesk-host.1 lib/systemd/system/trivodesk.service \
  share/doc/trivodesk/examples/trivodesk.conf.example share/doc/trivodesk/examples/trivodesk.env.example; do
  [ -e "$stage/$file" ] || fail "not installed: $file"
done
if [ -e "$source/dist/logrotate/trivodesk" ]; then
  # Below a staging prefix the rule stays inside it; logrotate reads it.
  [ -e "$stage/etc/logrotate.d/trivodesk" ] || fail "not installed: etc/logrotate.d/trivodesk"
  "$(command -v logrotate || echo /usr/sbin/logrotate)" --debug --state "$work/logrotate.state" "$stage/etc/logrotate.d/trivodesk" \
    >"$work/logrotate.log" 2>&1 || { cat "$work/logrotate.log" >&2; fail "logrotate rule"; }
fi
soname=$(readelf -d "$stage/$libdir/libtrivodesk.so.1" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')
[ "$soname" = libtrivodesk.so.1 ] || fail "SONAME is '$soname'"
version=$("$stage/bin/trivodesk-host" --version)
[[ "$version" =~ ^trivodesk-host\ [0-9.]+$ ]] || fail "--version printed: $version"

# The callers run the service on free ports with their log below the work folder.
free_port() {
  local port
  for _ in $(seq 1 200); do
    port=$(( (RANDOM % 20000) + 30000 ))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return 0; }
  done
  return 1
}
run_caller() {
  mkdir -p "$work/home/data"
  env HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home" \
    TRIVODESK_CONFIG= TRIVODESK_HTTP_PORT="$(free_port)" TRIVODESK_SOCKET_PORT="$(free_port)" \
    QT_QPA_PLATFORM=offscreen "$1" >"$work/caller.out" 2>&1 || { cat "$work/caller.out" >&2; fail "$1"; }
  grep -qx "ShowTrivoDesk: 0" "$work/caller.out" || fail "$1 printed: $(cat "$work/caller.out")"
}

flags=$(PKG_CONFIG_PATH="$stage/$libdir/pkgconfig" pkg-config --cflags --libs trivodesk)
# shellcheck disable=SC2086
cc -std=c11 -Wall -Werror "$source/tests/install/caller.c" -o "$work/caller-pc" $flags \
  -Wl,-rpath,"$stage/$libdir"
run_caller "$work/caller-pc"

cmake -S "$source/tests/install/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$stage" \
  -DCALLER_SOURCE="$source/tests/install/caller.c" -DCMAKE_BUILD_RPATH="$stage/$libdir" \
  >"$work/consumer.log" || { cat "$work/consumer.log" >&2; fail "find_package(TrivoDesk)"; }
cmake --build "$work/consumer" >>"$work/consumer.log" || { cat "$work/consumer.log" >&2; fail "consumer build"; }
run_caller "$work/consumer/caller"

# The unit as systemd reads it (its man page from the staging folder).
unit=$stage/lib/systemd/system/trivodesk.service
grep -q "^ExecStart=$stage/bin/trivodesk-host " "$unit" || fail "ExecStart does not name the installed program"
# It reports an unknown or misspelt directive only as a warning: any word from it fails.
verify=$(MANPATH="$stage/share/man" systemd-analyze verify "$unit" 2>&1) || fail "systemd-analyze verify: $verify"
[ -z "$verify" ] || fail "systemd-analyze verify: $verify"

# The Debian package: for /usr, with the libraries the plug-in and the program load.
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log") ||
  { cat "$work/cpack.log" >&2; fail cpack; }
deb=$(ls "$work"/deb/trivodesk_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
needed=(libmariadb3 libqrencode4 libpng16-16 libcurl4 libsystemd0)
[ "$window" = nowindow ] || needed+=(libqt6widgets6)
for package in "${needed[@]}"; do
  [[ "$depends" == *"$package"* ]] || fail "the package does not depend on $package: $depends"
done
if [ "$window" = nowindow ] && [[ "$depends" == *libqt6* ]]; then
  fail "the package without the window depends on Qt: $depends"
fi
# (grep reads to the end: an early exit would break dpkg-deb's pipe)
contents=$(dpkg-deb -c "$deb")
grep '\./usr/lib/systemd/system/trivodesk.service$' <<<"$contents" >/dev/null || fail "no unit in the package"
packaged_unit=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/systemd/system/trivodesk.service)
grep '^ExecStart=/usr/bin/trivodesk-host ' <<<"$packaged_unit" >/dev/null ||
  fail "the packaged unit does not run /usr/bin/trivodesk-host"
echo "installed tree, callers, unit and package: OK"
