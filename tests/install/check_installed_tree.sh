#!/usr/bin/env bash
# The installed tree: cmake --install into a staging folder, then its files, the rotation rule run
# by logrotate, the plug-in's SONAME, a C caller of ShowTrivoDesk built through pkg-config and
# through find_package and run, the unit verified by systemd-analyze, and the Debian package with
# its dependencies, installed and purged by dpkg in a root of its own.
#   check_installed_tree.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -euo pipefail
build=$1 source=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
stage=$work/stage
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$stage" >"$work/install.log"
# The libraries in Debian's multiarch folder, below any prefix.
libdir=lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)
[ -e "$stage/$libdir/libtrivodesk.so.1" ] ||
  fail "libtrivodesk.so.1 is not in $libdir: $(cd "$stage" && find . -name 'libtrivodesk.so*')"
for file in bin/trivodesk-host "$libdir/libtrivodesk.so.1" "$libdir/libtrivodesk.so" \
  include/trivodesk/TrivoDeskExport.h "$libdir/pkgconfig/trivodesk.pc" \
  "$libdir/cmake/TrivoDesk/TrivoDeskConfig.cmake" "$libdir/cmake/TrivoDesk/TrivoDeskConfigVersion.cmake" \
  share/man/man1/trivodesk-host.1.gz lib/systemd/system/trivodesk.service share/doc/trivodesk/copyright \
  share/doc/trivodesk/examples/trivodesk.conf.example share/doc/trivodesk/examples/trivodesk.env.example; do
  [ -e "$stage/$file" ] || fail "not installed: $file"
done
[ ! -e "$stage/share/man/man1/trivodesk-host.1" ] || fail "the man page is also there uncompressed"
gzip -dc "$stage/share/man/man1/trivodesk-host.1.gz" | cmp -s - "$source/packaging/trivodesk-host.1" ||
  fail "the compressed man page is not packaging/trivodesk-host.1"
if [ -e "$source/dist/logrotate/trivodesk" ]; then
  # Below a staging prefix the rule stays inside it. logrotate runs it for real, with a state of
  # its own, on the rule's paths moved below the work folder (one log in each kind of place), so
  # that any user can run it and the system's logs are never touched.
  [ -e "$stage/etc/logrotate.d/trivodesk" ] || fail "not installed: etc/logrotate.d/trivodesk"
  rot=$work/rotate
  sed -e "s#^/#$rot/#" "$stage/etc/logrotate.d/trivodesk" >"$work/logrotate.rule"
  logs=(home/anna/Downloads/Kestrova_logs/trivoDesk.log home/anna/Documents/trivoDesk.log
    home/ivan/.local/share/trivoDesk.log root/Downloads/Kestrova_logs/trivoDesk.log
    root/Documents/trivoDesk.log root/.local/share/trivoDesk.log var/lib/trivodesk/trivoDesk.log)
  for log in "${logs[@]}"; do
    mkdir -p "$(dirname "$rot/$log")"
    echo "строка журнала" >"$rot/$log"
  done
  "$(command -v logrotate || echo /usr/sbin/logrotate)" --force --state "$work/logrotate.state" \
    "$work/logrotate.rule" >"$work/logrotate.log" 2>&1 || { cat "$work/logrotate.log" >&2; fail "logrotate rule"; }
  for log in "${logs[@]}"; do
    # copytruncate: the file stays, emptied, and the old lines moved to .1.
    [ -e "$rot/$log" ] && [ ! -s "$rot/$log" ] && grep -qx "строка журнала" "$rot/$log.1" 2>/dev/null ||
      fail "logrotate did not rotate $log: $(cat "$work/logrotate.log")"
  done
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
for package in libmariadb3 libqrencode4 libcurl4 libsystemd0; do
  [[ "$depends" == *"$package"* ]] || fail "the package does not depend on $package: $depends"
done
# A tree without the window makes the headless service's package: no Qt, no graphics stack.
if grep -qx 'TRIVODESK_WINDOW:BOOL=OFF' "$build/CMakeCache.txt"; then
  for package in libqt6 libgl libegl libx11 libxcb libfontconfig; do
    [[ "$depends" != *"$package"* ]] || fail "the headless package depends on $package: $depends"
  done
else
  [[ "$depends" == *libqt6widgets6* ]] || fail "the package does not depend on libqt6widgets6: $depends"
fi
recommends=$(dpkg-deb -f "$deb" Recommends)
for package in logrotate man-db; do
  [[ "$recommends" == *"$package"* ]] || fail "the package does not recommend $package: $recommends"
done
# (grep reads to the end: an early exit would break dpkg-deb's pipe)
contents=$(dpkg-deb -c "$deb")
for file in "usr/$libdir/libtrivodesk.so.1" usr/lib/systemd/system/trivodesk.service \
  usr/share/man/man1/trivodesk-host.1.gz usr/share/doc/trivodesk/copyright etc/logrotate.d/trivodesk; do
  grep -E "\./$file( -> .*)?$" <<<"$contents" >/dev/null || fail "not in the package: /$file"
done
packaged_unit=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/lib/systemd/system/trivodesk.service)
grep '^ExecStart=/usr/bin/trivodesk-host ' <<<"$packaged_unit" >/dev/null ||
  fail "the packaged unit does not run /usr/bin/trivodesk-host"

# Installed and purged by dpkg in a root of its own (its maintainer scripts run outside a chroot
# with DPKG_ROOT, the dependencies are not there), by any user. Twice: with a file of the admin's
# own in /etc/trivodesk, which purge keeps and names, and without, when the folder goes too.
root_dir=$work/root
in_root() {
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin dpkg --root="$root_dir" \
    --log=/dev/null --force-not-root --force-depends --force-script-chrootless --force-bad-path \
    "$@" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg $*"; }
}
mkdir -p "$root_dir"/var/lib/dpkg/{info,updates,triggers}
touch "$root_dir/var/lib/dpkg/status" "$root_dir/var/lib/dpkg/available"
for admin_file in trivodesk.env ""; do
  in_root --install "$deb"
  for file in usr/bin/trivodesk-host "usr/$libdir/libtrivodesk.so.1" usr/share/doc/trivodesk/copyright; do
    [ -e "$root_dir/$file" ] || fail "dpkg did not install /$file"
  done
  [ -d "$root_dir/etc/trivodesk" ] || fail "no /etc/trivodesk after the installation"
  [ -z "$admin_file" ] || echo "TRIVODESK_DB_HOST=pos" >"$root_dir/etc/trivodesk/$admin_file"
  # What the service wrote: its log and the pairing picture (systemd keeps a dynamic user's
  # state below private/).
  mkdir -p "$root_dir/var/lib/private/trivodesk"
  touch "$root_dir/var/lib/private/trivodesk/trivoDesk.log"
  ln -sfn private/trivodesk "$root_dir/var/lib/trivodesk"
  in_root --purge trivodesk
  purged=$(cat "$work/dpkg.log")
  for file in etc/logrotate.d/trivodesk usr/bin/trivodesk-host var/lib/trivodesk var/lib/private/trivodesk; do
    [ ! -e "$root_dir/$file" ] && [ ! -L "$root_dir/$file" ] || fail "purge left /$file"
  done
  grep -q "waiterUser" <<<"$purged" || fail "purge does not say what stays on the database server: $purged"
  if [ -n "$admin_file" ]; then
    [ -e "$root_dir/etc/trivodesk/$admin_file" ] || fail "purge removed the admin's $admin_file"
    grep -q "/etc/trivodesk is kept.*$admin_file" <<<"$purged" || fail "purge does not name the kept file: $purged"
    rm "$root_dir/etc/trivodesk/$admin_file"
  else
    [ ! -e "$root_dir/etc/trivodesk" ] || fail "purge left /etc/trivodesk: $(ls -A "$root_dir/etc/trivodesk")"
    ! grep -q "is kept" <<<"$purged" || fail "purge names a kept folder that is gone: $purged"
  fi
done
echo "installed tree, callers, unit and package: OK"
