#!/usr/bin/env bash
# The package check of scripts/lib/common.sh against fake dpkg-query, apt-get, sudo and id on a
# PATH that holds nothing else, so that the real sudo and apt-get can never be reached. Each case
# runs in a session of its own (no terminal to ask a password on), as CI does.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/trivodesk-pkgcheck.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL [$case_name]: $*" >&2
  failures=$((failures + 1))
}

# The tools the check may use besides the fakes.
mkdir -p "$work/tools"
for tool in bash env true grep sed dirname basename cat tee tr head paste; do
  ln -s "$(type -P "$tool")" "$work/tools/$tool"
done
real_id=$(command -v id)

cat >"$work/tools/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
pkg=${!#}
for m in $FAKE_MISSING; do
  [ "$m" = "$pkg" ] && { echo "dpkg-query: no packages found matching $pkg" >&2; exit 1; }
done
printf 'install ok installed'
FAKE
cat >"$work/tools/apt-get" <<'FAKE'
#!/usr/bin/env bash
echo "apt-get $*" >>"$FAKE_LOG"
case " $* " in *" update "*) [ "$FAKE_UPDATE" = fails ] && { echo "E: update failed" >&2; exit 100; } ;; esac
exit 0
FAKE
cat >"$work/tools/id" <<FAKE
#!/usr/bin/env bash
[ "\$1" = -u ] && { echo "\$FAKE_UID"; exit 0; }
exec "$real_id" "\$@"
FAKE
# sudo: FAKE_SUDO=nopass runs the command; FAKE_SUDO=password refuses -n and -v like a sudo that
# wants a password it cannot read.
cat >"$work/sudo" <<'FAKE'
#!/usr/bin/env bash
case "$1" in
  -n) [ "$FAKE_SUDO" = nopass ] || { echo "sudo: a password is required" >&2; exit 1; }; shift; exec "$@" ;;
  -v) [ "$FAKE_SUDO" = nopass ] || { echo "sudo: a terminal is required to read the password" >&2; exit 1; }; exit 0 ;;
esac
[ "$FAKE_SUDO" = nopass ] || { echo "sudo: a terminal is required to read the password" >&2; exit 1; }
echo "sudo $*" >>"$FAKE_LOG"
exec "$@"
FAKE
chmod +x "$work"/tools/* "$work/sudo"

# check NAME UID SUDO(absent|nopass|password) MISSING UPDATE(ok|fails) STATUS STDERR_GREP LOG_EXPECTED
# LOG_EXPECTED lists the calls that reach apt-get, in order, "|" between them ("" for none).
check() {
  case_name=$1
  local uid=$2 sudo=$3 missing=$4 update=$5 want_status=$6 want_err=$7 want_log=$8
  local dir="$work/$case_name"
  mkdir -p "$dir/bin"
  cp -a "$work/tools/." "$dir/bin/"
  [ "$sudo" = absent ] || cp "$work/sudo" "$dir/bin/sudo"
  : >"$dir/log"
  local status=0
  setsid -w env -i PATH="$dir/bin" FAKE_LOG="$dir/log" FAKE_UID="$uid" FAKE_SUDO="$sudo" \
    FAKE_MISSING="$missing" FAKE_UPDATE="$update" bash -c 'source "$1/scripts/lib/common.sh"; ensure_packages' check "$root" \
    >"$dir/out" 2>"$dir/err" </dev/null || status=$?
  [ "$status" -eq "$want_status" ] || fail "exit status $status, expected $want_status"
  if [ -n "$want_err" ]; then
    grep -qF -- "$want_err" "$dir/err" || fail "stderr lacks: $want_err"
  else
    [ ! -s "$dir/err" ] || fail "unexpected stderr: $(cat "$dir/err")"
  fi
  local got_log
  got_log=$(grep '^apt-get' "$dir/log" | sed -e 's/^apt-get //' | paste -sd '|')
  [ "$got_log" = "$want_log" ] || fail "apt-get calls: '$got_log', expected '$want_log'"
  if [ "$want_status" -ne 0 ] && [ -n "$missing" ] && [ "$update" = ok ] \
    && [ "$(grep -c 'packages are missing' "$dir/err")" -ne 1 ]; then
    fail "not one message: $(cat "$dir/err")"
  fi
  if [ "$sudo" = nopass ] && [ "$uid" -ne 0 ] && [ -n "$want_log" ]; then
    [ "$(grep -c '^sudo ' "$dir/log")" -eq "$(grep -c '^apt-get' "$dir/log")" ] || fail "apt-get ran without sudo"
  fi
  if [ "$uid" -eq 0 ] && grep -q '^sudo ' "$dir/log"; then fail "root went through sudo"; fi
}

install_call='install -y -qq --no-install-recommends cmake git'
#     name                      uid   sudo     missing     update status stderr / apt-get calls
check all-present-no-sudo       1000  absent   ""          ok     0 "" ""
check all-present-sudo-password 1000  password ""          ok     0 "" ""
check missing-sudo-nopass       1000  nopass   "cmake git" ok     0 "" "update -qq|$install_call"
check missing-as-root           0     absent   "cmake git" ok     0 "" "update -qq|$install_call"
check missing-no-sudo           1000  absent   "cmake git" ok     1 \
  "apt-get update && apt-get install -y --no-install-recommends cmake git" ""
check missing-sudo-password     1000  password "cmake git" ok     1 \
  "sudo apt-get update && sudo apt-get install -y --no-install-recommends cmake git" ""
check update-fails              0     absent   "git"       fails  1 "apt-get update failed" "update -qq"

# Both refusals name the packages and why.
case_name=messages
grep -qF "These Debian packages are missing: cmake git" "$work/missing-no-sudo/err" || fail "no-sudo names no packages"
grep -qF "sudo is not installed" "$work/missing-no-sudo/err" || fail "no-sudo gives no reason"
grep -qF "no terminal" "$work/missing-sudo-password/err" || fail "password case gives no reason"

# The locale check against a fake locale -a and locale-gen, on a copy of a locales file:
#   check_locales NAME UID SUDO GENERATED FILE-LINES STATUS STDERR_GREP FILE_EXPECTED GEN_CALLS
# GENERATED lists what locale -a knows; FILE-LINES and FILE_EXPECTED are the file's lines, "|"
# between them; GEN_CALLS is how often locale-gen ran.
cat >"$work/tools/locale" <<'FAKE'
#!/usr/bin/env bash
[ "$1" = -a ] && printf '%s\n' C C.utf8 POSIX $FAKE_GENERATED
FAKE
cat >"$work/tools/locale-gen" <<'FAKE'
#!/usr/bin/env bash
echo "locale-gen $*" >>"$FAKE_LOG"
FAKE
chmod +x "$work/tools/locale" "$work/tools/locale-gen"
wanted=("ru_RU.UTF-8 UTF-8" "ru_RU.CP1251 CP1251")
check_locales() {
  case_name=$1
  local uid=$2 sudo=$3 generated=$4 lines=$5 want_status=$6 want_err=$7 want_file=$8 want_gen=$9
  local dir="$work/$case_name"
  mkdir -p "$dir/bin"
  cp -a "$work/tools/." "$dir/bin/"
  [ "$sudo" = absent ] || cp "$work/sudo" "$dir/bin/sudo"
  : >"$dir/log"
  tr '|' '\n' <<<"$lines" >"$dir/locale.gen"
  local status=0
  setsid -w env -i PATH="$dir/bin" FAKE_LOG="$dir/log" FAKE_UID="$uid" FAKE_SUDO="$sudo" \
    FAKE_GENERATED="$generated" TRIVO_LOCALE_GEN="$dir/locale.gen" \
    bash -c 'source "$1/scripts/lib/common.sh"; shift; ensure_locales "$@"' check "$root" "${wanted[@]}" \
    >"$dir/out" 2>"$dir/err" </dev/null || status=$?
  [ "$status" -eq "$want_status" ] || fail "exit status $status, expected $want_status: $(cat "$dir/err")"
  if [ -n "$want_err" ]; then
    grep -qF -- "$want_err" "$dir/err" || fail "stderr lacks: $want_err"
  else
    [ ! -s "$dir/err" ] || fail "unexpected stderr: $(cat "$dir/err")"
  fi
  local command
  command=$(sed -n 's/^    //p' "$dir/err")
  if [ "$want_status" -ne 0 ]; then
    # One message for all of them, with one command; run as root (the fakes' sudo runs it), it
    # gives the file that the check itself writes, and once more it changes nothing.
    [ "$(grep -c 'locales are not generated' "$dir/err")" -eq 1 ] || fail "not one message: $(cat "$dir/err")"
    [ "$(grep -c '' <<<"$command")" -eq 1 ] || fail "not one command: $command"
    local run
    for run in 1 2; do
      env -i PATH="$dir/bin" FAKE_LOG="$dir/log" FAKE_SUDO=nopass bash -c "$command" ||
        fail "the printed command failed: $command"
    done
    want_gen=2
  fi
  [ "$(paste -sd '|' "$dir/locale.gen")" = "$want_file" ] ||
    fail "locales file: '$(paste -sd '|' "$dir/locale.gen")', expected '$want_file'"
  [ "$(grep -c '^locale-gen' "$dir/log")" -eq "$want_gen" ] || fail "locale-gen ran $(grep -c '^locale-gen' "$dir/log") times"
}

enabled="en_US.UTF-8 UTF-8|ru_RU.UTF-8 UTF-8|ru_RU.CP1251 CP1251"
#             name                 uid  sudo     generated               file lines / status / stderr / file after / locale-gen calls
check_locales locales-there        1000 absent   "ru_RU.utf8 ru_RU.cp1251" "# ru_RU.UTF-8 UTF-8" 0 "" "# ru_RU.UTF-8 UTF-8" 0
check_locales locales-root         0    absent   "" \
  "# ru_RU.UTF-8 UTF-8|en_US.UTF-8 UTF-8|ru_RU.CP1251 CP1251" 0 "" "$enabled" 1
check_locales locales-root-twice   0    absent   "ru_RU.utf8" \
  "ru_RU.UTF-8 UTF-8|# ru_RU.CP1251 CP1251|en_US.UTF-8 UTF-8|#ru_RU.CP1251 CP1251" 0 "" \
  "ru_RU.UTF-8 UTF-8|en_US.UTF-8 UTF-8|ru_RU.CP1251 CP1251" 1
check_locales locales-no-sudo      1000 absent   "" \
  "# ru_RU.UTF-8 UTF-8|en_US.UTF-8 UTF-8|ru_RU.CP1251 CP1251" 1 \
  "These locales are not generated: ru_RU.UTF-8 ru_RU.CP1251" "$enabled" 0
check_locales locales-sudo-password 1000 password "" \
  "# ru_RU.UTF-8 UTF-8|en_US.UTF-8 UTF-8|ru_RU.CP1251 CP1251" 1 "    sudo sed -i " "$enabled" 0

# The README's copies: the packages the check installs, those the service's build needs (each
# of them one of the first), and the log file's rotation rule.
case_name=readme
readme_block() {
  sed -n "/^ *<!-- $1 -->\$/,/^ *<!-- \\/$1 -->\$/p" "$root/README.md" | grep -v '^ *<!--'
}
words() { tr -s ' \n' ' ' | sed 's/^ *//; s/ *$//'; }
listed=$(readme_block packages | words)
expected=$(bash -c 'source "$1/scripts/lib/common.sh"; echo "${TRIVO_PACKAGES[*]}"' x "$root")
[ "$listed" = "$expected" ] || fail "README lists '$listed', scripts/lib/common.sh '$expected'"
listed=$(readme_block service-build-packages | words)
service=$(bash -c 'source "$1/scripts/lib/common.sh"; echo "${TRIVO_SERVICE_BUILD_PACKAGES[*]}"' x "$root")
[ -n "$service" ] && [ "$listed" = "$service" ] ||
  fail "README lists '$listed' for the service's build, scripts/lib/common.sh '$service'"
for package in $service; do
  [[ " $expected " == *" $package "* ]] || fail "the service's build needs $package, which TRIVO_PACKAGES lacks"
done
rule=$(grep -v '^#' "$root/dist/logrotate/trivodesk")
copied=$(readme_block logrotate | sed 's/^      //')
[ "$copied" = "$rule" ] || fail "README's rotation rule differs from dist/logrotate/trivodesk: $(diff <(echo "$copied") <(echo "$rule"))"

[ "$failures" -eq 0 ] || exit 1
echo "package check: all cases passed"
