#!/usr/bin/env bash
# Fails when a unit of the library (src/) is described in a DWARF version
# other than 4 in a build with debug information (Debug, RelWithDebInfo).
# Breakpad's dump_syms skips functions that DWARF 5 describes in several
# ranges, so the library's symbols would lose them (see VantorSymbols.cmake).
# Usage: check_debug_info.sh <libvantor.so> <configuration>
set -euo pipefail
lib=$1
config=$2
case "$config" in
  Debug | RelWithDebInfo) ;;
  *)
    echo "configuration '$config' has no debug information to check"
    exit 0
    ;;
esac
# One line per compilation unit: its DWARF version and its source name.
units=$(readelf --debug-dump=info "$lib" 2>/dev/null | awk '
  /Compilation Unit @/ { unit = 1; version = "" }
  unit && /Version:/ { version = $2 }
  unit && /DW_AT_name/ { print version, $NF; unit = 0 }')
ours=$(grep -E ' (.*/)?src/[^ ]+\.cpp$' <<<"$units" || true)
[[ -n "$ours" ]] || { echo "no debug information for the library's units in $lib"; exit 1; }
wrong=$(grep -v '^4 ' <<<"$ours" || true)
if [[ -n "$wrong" ]]; then
  echo "units of $lib not described in DWARF 4:"
  sed 's/^/  /' <<<"$wrong" | head -n 20
  exit 1
fi
echo "$(wc -l <<<"$ours") library units in DWARF 4"
