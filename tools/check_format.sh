#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what .clang-format makes of it, naming each file.
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$top" || exit 1
format=${CLANG_FORMAT:-clang-format}
if ! command -v "$format" >/dev/null 2>&1; then
  echo "check_format: $format is not installed" >&2
  exit 1
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
  mapfile -t files < <(find . -path ./third_party -prune -o -path './build*' -prune -o \
    \( -name '*.cpp' -o -name '*.h' \) -print)
fi
status=0
for f in "${files[@]}"; do
  if ! "$format" --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "not formatted: $f (clang-format -i $f)"
    status=1
  fi
done
[ $status -eq 0 ] && echo "check_format: ${#files[@]} files formatted"
exit $status
