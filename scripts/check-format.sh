#!/usr/bin/env bash
# Fails when any C or C++ source or header of the repository differs from what clang-format 14
# makes of it under the repository's .clang-format. Lists each such file with the number of lines
# that would change; with --diff it also prints the changes. Changes nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

show_diff=0
if [ "${1:-}" = "--diff" ]; then show_diff=1; fi

formatter=""
for candidate in clang-format-14 clang-format; do
  if command -v "$candidate" >/dev/null && "$candidate" --version | grep -q 'version 14\.'; then
    formatter="$candidate"
    break
  fi
done
if [ -z "$formatter" ]; then
  echo "check-format: clang-format 14 is not installed (Debian package clang-format)" >&2
  exit 2
fi

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -co --exclude-standard -- \
    '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' | grep -v '^build')
else
  mapfile -t files < <(find . -path './build*' -prune -o -type f \
    \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.cxx' -o -name '*.h' \
    -o -name '*.hh' -o -name '*.hpp' \) -print | sed 's|^\./||' | sort)
fi

differing=0
for file in "${files[@]}"; do
  [ -f "$file" ] || continue
  if ! changes="$("$formatter" --style=file "$file" | diff -u "$file" - \
      --label "$file" --label "$file (formatted)")"; then
    differing=$((differing + 1))
    count="$(printf '%s\n' "$changes" | grep -c '^[-+][^-+]' || true)"
    echo "needs formatting: $file ($count lines)"
    if [ "$show_diff" -eq 1 ]; then printf '%s\n' "$changes"; fi
  fi
done

echo "check-format: ${#files[@]} files checked, $differing differ from $formatter"
[ "$differing" -eq 0 ]
