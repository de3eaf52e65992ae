#!/usr/bin/env bash
# check_layering.sh CMAKE BUILD_DIR PROBE:HEADER:EXPECTED...
# Builds each probe target; "missing" must fail because the header is not found, "compiles" must
# build.
set -uo pipefail
cmake=$1
build=$2
shift 2
failed=0
for case in "$@"; do
  IFS=: read -r probe header expected <<<"$case"
  output=$("$cmake" --build "$build" --target "$probe" 2>&1)
  status=$?
  ok=yes
  if [ "$expected" = compiles ]; then
    [ "$status" -eq 0 ] || ok=""
  elif [ "$status" -eq 0 ] ||
    ! grep -Eq "$header(: No such file or directory|' file not found)" <<<"$output"; then
    ok="" # GCC's and Clang's words for a header that is not found
  fi
  if [ -n "$ok" ]; then
    echo "ok   $probe ($expected)"
  else
    echo "FAIL $probe: $header should $([ "$expected" = compiles ] && echo compile || echo not be found)" >&2
    echo "$output" | tail -n 20 >&2
    failed=1
  fi
done
exit "$failed"
