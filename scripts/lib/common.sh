# Shared by the project's scripts: package installation, locales, the build.
# shellcheck shell=bash

TRIVO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# The Debian packages the build, the tests and the demo need.
TRIVO_PACKAGES=(
  build-essential cmake pkg-config git
  libmariadb-dev mariadb-server mariadb-client
  libboost-dev nlohmann-json3-dev libcurl4-openssl-dev libqrencode-dev qt6-base-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev chromium chromium-driver
  locales zbar-tools fonts-dejavu-core curl
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

ensure_packages() {
  local missing=()
  local p
  for p in "${TRIVO_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# Generates a locale when it is not there yet: ensure_locale ru_RU.UTF-8 [charset]
ensure_locale() {
  local name=$1 charset=${2:-UTF-8}
  local norm
  norm=$(echo "$name" | sed -e 's/UTF-8/utf8/' -e 's/CP1251/cp1251/')
  if ! locale -a 2>/dev/null | grep -qx -e "$name" -e "$norm"; then
    as_root sed -i "s/^# *\(${name} ${charset}\)$/\1/" /etc/locale.gen
    grep -q "^${name} ${charset}$" /etc/locale.gen || echo "${name} ${charset}" | as_root tee -a /etc/locale.gen >/dev/null
    as_root locale-gen >/dev/null
  fi
}

# Configures and builds into $1 (default build/).
build_project() {
  local dir=${1:-$TRIVO_ROOT/build}
  cmake -S "$TRIVO_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$dir" -j"$(nproc)"
}
