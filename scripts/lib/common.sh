# Shared by the project's scripts: package installation, locales, the build.
# shellcheck shell=bash

TRIVO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# The Debian packages the build, the tests and the demo need.
TRIVO_PACKAGES=(
  build-essential cmake pkg-config git
  libmariadb-dev mariadb-server mariadb-client galera-4 rsync # rsync: the cluster's state transfer
  libboost-dev nlohmann-json3-dev libcurl4-openssl-dev libqrencode-dev libpng-dev qt6-base-dev
  libjwt-dev libssl-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev chromium chromium-driver
  locales zbar-tools fonts-dejavu-core curl openssl
  libsystemd-dev systemd man-db dpkg-dev file logrotate
  clang libclang-rt-14-dev lld # the thread-safety analysis and the sanitizer builds (CI links them with lld)
  llvm # llvm-symbolizer: the sanitizers' reports name file and line (and leak suppressions match)
  fp-compiler fp-units-base # the Delphi unit's test
)

# What the Windows build and its tests need on top (scripts/windows-build, scripts/test --windows):
# the MinGW-w64 cross compilers, Wine with its 32-bit half (the i386 architecture) and a display
# for the window. Installed only on that path.
TRIVO_WINDOWS_PACKAGES=(
  g++-mingw-w64-i686-posix wine wine32:i386 xvfb xauth
)

# What building the service's Debian package needs, without the window, the tests and the
# benchmarks (cmake -DTRIVODESK_WINDOW=OFF -DBUILD_TESTING=OFF, then cpack): a part of the list
# above.
TRIVO_SERVICE_BUILD_PACKAGES=(
  build-essential cmake pkg-config
  libmariadb-dev libboost-dev nlohmann-json3-dev libcurl4-openssl-dev libqrencode-dev libpng-dev
  libjwt-dev libssl-dev libsystemd-dev dpkg-dev file
)

# How this user runs a command as root, decided once: "root", "sudo", or "none" with the reason in
# TRIVO_ROOT_WHY. sudo counts only when it needs no password or can ask for one on a terminal.
TRIVO_ROOT_WAY=""
TRIVO_ROOT_WHY=""
root_way() {
  if [ -n "$TRIVO_ROOT_WAY" ]; then return 0; fi
  if [ "$(id -u)" -eq 0 ]; then
    TRIVO_ROOT_WAY=root
  elif ! command -v sudo >/dev/null 2>&1; then
    TRIVO_ROOT_WAY=none TRIVO_ROOT_WHY="sudo is not installed"
  elif sudo -n true 2>/dev/null; then
    TRIVO_ROOT_WAY=sudo
  elif ! (: </dev/tty) 2>/dev/null; then
    TRIVO_ROOT_WAY=none TRIVO_ROOT_WHY="sudo needs a password and there is no terminal to ask it on"
  elif sudo -v; then
    TRIVO_ROOT_WAY=sudo
  else
    TRIVO_ROOT_WAY=none TRIVO_ROOT_WHY="sudo refused this user"
  fi
}

as_root() {
  root_way
  case "$TRIVO_ROOT_WAY" in
    root) "$@" ;;
    sudo) sudo "$@" ;;
    *) return 1 ;;
  esac
}

# Says what this user cannot do and the command that does it as root, then returns 1:
#   cannot_as_root WHAT COMMAND    COMMAND's "@" marks where sudo goes when sudo is installed
cannot_as_root() {
  local prefix="" who="As root"
  if command -v sudo >/dev/null 2>&1; then prefix="sudo " who="As root, or on a terminal with sudo rights"; fi
  {
    echo "$1"
    echo "This user cannot become root: $TRIVO_ROOT_WHY. $who, run:"
    echo "    ${2//@/$prefix}"
    echo "then run $0 again."
  } >&2
  return 1
}

# The packages of the list (and any given) that are not installed, one line.
missing_packages() {
  local p missing=()
  for p in "${TRIVO_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  echo "${missing[*]}"
}

# Installs what is missing of the list (and any given packages). A user who has them all needs
# neither root nor sudo; one who lacks some and cannot become root gets the command to run and 1.
ensure_packages() {
  local missing
  missing=$(missing_packages "$@")
  [ -n "$missing" ] || return 0
  root_way
  if [ "$TRIVO_ROOT_WAY" = none ]; then
    cannot_as_root "These Debian packages are missing: $missing" \
      "@apt-get update && @apt-get install -y --no-install-recommends $missing"
    return 1
  fi
  echo "Installing: $missing"
  if ! as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq; then
    echo "apt-get update failed (see above); nothing was installed" >&2
    return 1
  fi
  # shellcheck disable=SC2086 # one word per package
  if ! as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing; then
    echo "apt-get install failed (see above)" >&2
    return 1
  fi
}

# The locales file that locale-gen reads (a test points it elsewhere).
TRIVO_LOCALE_GEN=${TRIVO_LOCALE_GEN:-/etc/locale.gen}

# Generates the locales that are not there yet, each given as its line of the locales file:
#   ensure_locales "ru_RU.UTF-8 UTF-8" "ru_RU.CP1251 CP1251"
# One edit of the file enables them all (the commented or active lines of each give way to one
# active line at the end, so a line is never there twice) and one locale-gen makes them. A user
# who cannot become root gets that one command for all of them, and 1.
ensure_locales() {
  local entry name norm missing=() appends=() deletes=()
  for entry in "$@"; do
    name=${entry%% *}
    norm=$(echo "$name" | sed -e 's/UTF-8/utf8/' -e 's/CP1251/cp1251/')
    locale -a 2>/dev/null | grep -qx -e "$name" -e "$norm" && continue
    missing+=("$name")
    # Every line of it goes, commented or not (its dots are the only characters special to
    # sed), and one comes at the end.
    appends+=("\$a $entry")
    deletes+=("/^#\\? *${entry//./\\.}\$/d")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  # The appends come first: a deleted last line ends sed's round through the commands.
  local edit=() expression
  for expression in "${appends[@]}" "${deletes[@]}"; do edit+=(-e "$expression"); done
  root_way
  if [ "$TRIVO_ROOT_WAY" = none ]; then
    local quoted=""
    for expression in "${appends[@]}" "${deletes[@]}"; do quoted+=" -e '$expression'"; done
    cannot_as_root "These locales are not generated: ${missing[*]}" \
      "@sed -i$quoted $TRIVO_LOCALE_GEN && @locale-gen"
    return 1
  fi
  as_root sed -i "${edit[@]}" "$TRIVO_LOCALE_GEN" || return 1
  as_root locale-gen >/dev/null
}

# Configures and builds into $1 (default build/); further arguments (-DNAME=VALUE) go to the
# configuration. A tree configured before keeps its other settings (compiler, sanitizers).
build_project() {
  local dir=${1:-$TRIVO_ROOT/build}
  shift || true
  cmake -S "$TRIVO_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
}
