#!/usr/bin/env bash
# Checks that the plug-in exports exactly one function, ShowTrivoDesk.
set -euo pipefail
lib=$1
exported=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWwiu]$/ {print $3}' | sort)
if [ "$exported" != "ShowTrivoDesk" ]; then
  echo "unexpected exported functions of $lib:" >&2
  echo "$exported" >&2
  exit 1
fi
# Nor any data besides what the linker itself defines.
data=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[BDRVbdrv]$/ {print $3}' |
  grep -v -x -e __bss_start -e _edata -e _end || true)
if [ -n "$data" ]; then
  echo "unexpected exported data of $lib:" >&2
  echo "$data" >&2
  exit 1
fi
echo "exports of $lib: $exported"
