#!/usr/bin/env bash
# Fails when libvantor.so exports a dynamic symbol that is not part of the
# public interface listed in tests/data/public_symbols.txt.
set -euo pipefail
lib=$1
list=$2
patterns=$(grep -v '^#' "$list" | grep -v '^$')
exported=$(nm -D --defined-only -C "$lib" | cut -d' ' -f3-)
[[ -n "$exported" ]] || { echo "no exported symbols in $lib"; exit 1; }
leaks=$(grep -v -E -f <(printf '%s\n' "$patterns") <<<"$exported" || true)
if [[ -n "$leaks" ]]; then
  echo "symbols exported but not part of the public interface:"
  printf '  %s\n' "$leaks" | head -n 50
  exit 1
fi
echo "$(wc -l <<<"$exported") exported symbols, all public"
