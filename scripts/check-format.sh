#!/usr/bin/env bash
# Checks that every C and C++ file of ours is formatted as .clang-format says.
# With --fix, formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format > /dev/null; then
  echo "clang-format is not installed (Debian package clang-format; make installs it)." >&2
  exit 1
fi
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' '*.c' 2>/dev/null ||
  find src include tests bench fuzz examples stress -name '*.cpp' -o -name '*.h' -o -name '*.c')
if [[ "${1:-}" == "--fix" ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! clang-format --dry-run -Werror "${files[@]}" 2>/tmp/vantor-format.$$; then
  grep -E '^[^ ].*: (error|warning):' /tmp/vantor-format.$$ | cut -d: -f1 | sort -u | sed 's/^/  /' >&2
  rm -f /tmp/vantor-format.$$
  echo "These files are not formatted as .clang-format says. Fix them with:" >&2
  echo "  scripts/check-format.sh --fix" >&2
  exit 1
fi
rm -f /tmp/vantor-format.$$
