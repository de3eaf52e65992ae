#!/usr/bin/env bash
# check_qt_links.sh with FILE...          each file loads a Qt library
# check_qt_links.sh without DIR FILE...   no program or library below DIR loads one; the named
#                                          files must be among them
# "Loads" as the dynamic loader resolves it (ldd), so that a Qt library pulled in through another
# library counts too.
set -euo pipefail
mode=$1
shift

qt_of() { ldd "$1" | awk '$1 ~ /^libQt/ {print $1}' | sort -u | paste -sd' '; }
is_elf() { [ "$(head -c 4 "$1" 2>/dev/null | od -An -c | tr -d ' ')" = '177ELF' ]; }

case "$mode" in
  with)
    for file in "$@"; do
      [ -n "$(qt_of "$file")" ] || { echo "$file loads no Qt library" >&2; exit 1; }
      echo "$file: $(qt_of "$file")"
    done
    ;;
  without)
    dir=$1
    shift
    for file in "$@"; do
      [ -f "$file" ] || { echo "$file was not built" >&2; exit 1; }
    done
    checked=0
    failed=0
    while IFS= read -r -d '' file; do
      is_elf "$file" || continue
      checked=$((checked + 1))
      qt=$(qt_of "$file")
      if [ -n "$qt" ]; then
        echo "$file loads $qt" >&2
        failed=1
      fi
    done < <(find "$dir" -path '*/CMakeFiles' -prune -o -type f \( -perm -u+x -o -name '*.so*' \) -print0)
    [ "$failed" = 0 ] || exit 1
    echo "no Qt library in the $checked programs and libraries below $dir"
    ;;
  *)
    echo "usage: $0 with FILE... | without DIR FILE..." >&2
    exit 2
    ;;
esac
