#!/bin/sh
# Runs a Windows program under Wine with a prefix of its own inside the build
# directory, so that no user's Wine set-up is touched or needed.
#   wine-run.sh program.exe [arguments]
set -e
prog="$1"
dir=$(cd "$(dirname "$prog")" && pwd)
# The prefix lives at the top of the build directory (the one holding
# CMakeCache.txt), shared by every program of the build.
top="$dir"
while [ "$top" != "/" ] && [ ! -f "$top/CMakeCache.txt" ]; do top=$(dirname "$top"); done
[ "$top" = "/" ] && top="$dir"
export WINEPREFIX="${KELO_WINEPREFIX:-$top/wineprefix}"
export WINEDEBUG=-all
# No .NET or HTML engine downloads when the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine names Unix files in the locale's encoding: without UTF-8, non-ASCII
# file names cannot be created at all.
export LC_ALL=C.UTF-8

wine="${KELO_WINE:-}"
if [ -z "$wine" ]; then
  for w in /usr/lib/wine/wine64 /usr/bin/wine64 /usr/bin/wine; do
    if [ -x "$w" ]; then wine="$w"; break; fi
  done
fi
[ -n "$wine" ] || { echo "wine-run.sh: no wine64 found" >&2; exit 127; }

# The first start makes the prefix. Programs started side by side would race
# to make it, so one makes it and the others wait.
ready="$WINEPREFIX/.kelo-ready"
if [ ! -f "$ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  waited=0
  while ! mkdir "$WINEPREFIX.lock" 2>/dev/null; do
    [ -f "$ready" ] && break
    sleep 1
    waited=$((waited + 1))
    # A maker that died leaves its lock behind.
    if [ $waited -ge 300 ]; then rmdir "$WINEPREFIX.lock" 2>/dev/null || true; fi
  done
  if [ ! -f "$ready" ]; then
    trap 'rmdir "$WINEPREFIX.lock" 2>/dev/null || true' EXIT
    "$wine" wineboot --init </dev/null >/dev/null 2>&1 || true
    touch "$ready"
    rmdir "$WINEPREFIX.lock" 2>/dev/null || true
    trap - EXIT
  fi
fi

exec "$wine" "$@"
