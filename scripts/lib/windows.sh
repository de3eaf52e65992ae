# The Windows build's part of the scripts: its packages, Debian's source packages of the C libraries
# it cross-builds, and Wine. Sourced after common.sh.
# shellcheck shell=bash

TRIVO_MINGW=i686-w64-mingw32
# The cross-built libraries live outside the tree, one folder per library version, and are reused
# by every later build (another clone's included).
TRIVO_WIN32_DEPS=${TRIVODESK_WIN32_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/trivodesk/win32}
TRIVO_WIN32_BUILD=${TRIVODESK_WIN32_BUILD:-$TRIVO_ROOT/build-win32}
# One Wine prefix for every run: its first start takes a while.
TRIVO_WINEPREFIX=${TRIVODESK_WINEPREFIX:-$TRIVO_WIN32_DEPS/wineprefix}

# The i386 architecture (for wine32), a deb-src entry for the archive the binary packages come
# from, and the Windows packages.
ensure_windows_packages() {
  local missing need_update=""
  missing=$(missing_packages "${TRIVO_WINDOWS_PACKAGES[@]}")
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    root_way
    [ "$TRIVO_ROOT_WAY" != none ] || { cannot_as_root "The i386 architecture is not enabled (for wine32)." \
      "@dpkg --add-architecture i386"; return 1; }
    as_root dpkg --add-architecture i386 || return 1
    need_update=yes
  fi
  if [ -z "$(apt-cache showsrc mariadb 2>/dev/null | head -n 1)" ]; then
    root_way
    [ "$TRIVO_ROOT_WAY" != none ] || { cannot_as_root "No deb-src entry: Debian's source packages cannot be fetched." \
      "@cp /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list.d/trivodesk-src.sources (with Types: deb-src)"; return 1; }
    add_debian_sources || return 1
    need_update=yes
  fi
  if [ -n "$need_update" ]; then
    as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 update -qq || return 1
  fi
  [ -z "$missing" ] || ensure_packages "${TRIVO_WINDOWS_PACKAGES[@]}"
}

# deb-src entries with the URIs and suites of the main archive's deb entries (the security suite's
# newest sources are not always served, so it is left out).
add_debian_sources() {
  local list=/etc/apt/sources.list.d/debian.sources
  if [ -f "$list" ]; then
    awk 'BEGIN { RS=""; ORS="\n\n" } /Types:.*deb/ && !/security/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
      "$list" | as_root tee /etc/apt/sources.list.d/trivodesk-src.sources >/dev/null
  else
    grep -E '^deb ' /etc/apt/sources.list | grep -v security | sed 's/^deb /deb-src /' |
      as_root tee /etc/apt/sources.list.d/trivodesk-src.list >/dev/null
  fi
}

# The version of a source package as the archive offers it (the first, the newest).
source_version() {
  apt-cache showsrc "$1" 2>/dev/null | awk '/^Version:/ { print $2; exit }'
}

# Runs a Windows program under Wine with the reused prefix: win32_run PROGRAM.exe ARGS...
win32_run() {
  WINEPREFIX=$TRIVO_WINEPREFIX WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    wine "$@"
}

# Makes the Wine prefix once. Wine links the Windows user's folders to the Linux home; here they
# are folders of the prefix's own, so that the log file and the tests' files stay inside it.
ensure_wineprefix() {
  if [ ! -f "$TRIVO_WINEPREFIX/system.reg" ]; then
    mkdir -p "$(dirname "$TRIVO_WINEPREFIX")"
    WINEPREFIX=$TRIVO_WINEPREFIX WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
      wineboot --init >/dev/null 2>&1
    WINEPREFIX=$TRIVO_WINEPREFIX wineserver -w
  fi
  local folder
  for folder in "$TRIVO_WINEPREFIX/drive_c/users/$(id -un)"/*; do
    if [ -L "$folder" ]; then rm "$folder" && mkdir "$folder"; fi
  done
  [ -f "$TRIVO_WINEPREFIX/system.reg" ]
}

# An X server for Wine's windows (the control window's tests): Xvfb on a free display, its log in
# FOLDER; DISPLAY names it. xvfb_stop waits for the prefix's Wine processes to end first, then
# stops it. A DISPLAY already set is used as it is.
TRIVO_XVFB_PID=""
xvfb_start() {
  local folder=$1 display_file=$1/xvfb.display
  [ -z "${DISPLAY:-}" ] || return 0
  : >"$display_file"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >"$folder/xvfb.log" 2>&1 &
  TRIVO_XVFB_PID=$!
  local _
  for _ in $(seq 1 100); do
    if [ -s "$display_file" ]; then
      export DISPLAY=":$(head -n 1 "$display_file")"
      return 0
    fi
    kill -0 "$TRIVO_XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  cat "$folder/xvfb.log" >&2
  echo "Xvfb did not start" >&2
  return 1
}
xvfb_stop() {
  [ -n "$TRIVO_XVFB_PID" ] || return 0
  WINEPREFIX=$TRIVO_WINEPREFIX timeout 30 wineserver -w 2>/dev/null || true
  kill "$TRIVO_XVFB_PID" 2>/dev/null || true
  wait "$TRIVO_XVFB_PID" 2>/dev/null || true
  TRIVO_XVFB_PID=""
}
