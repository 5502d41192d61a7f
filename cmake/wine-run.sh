#!/bin/sh
# Runs a Windows program under Wine with a prefix of its own next to the
# program's build tree, so that no user's Wine set-up is touched or needed.
set -e
prog="$1"
dir=$(cd "$(dirname "$prog")" && pwd)
# The prefix lives at the top of the build directory (the one holding
# CMakeCache.txt), shared by every test program of the build.
top="$dir"
while [ "$top" != "/" ] && [ ! -f "$top/CMakeCache.txt" ]; do top=$(dirname "$top"); done
[ "$top" = "/" ] && top="$dir"
export WINEPREFIX="${KELO_WINEPREFIX:-$top/wineprefix}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wine="${KELO_WINE:-}"
if [ -z "$wine" ]; then
  for w in /usr/lib/wine/wine64 /usr/bin/wine64 /usr/bin/wine; do
    if [ -x "$w" ]; then wine="$w"; break; fi
  done
fi
[ -n "$wine" ] || { echo "wine-run.sh: no wine64 found" >&2; exit 127; }
exec "$wine" "$@"
