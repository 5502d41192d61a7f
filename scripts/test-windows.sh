#!/usr/bin/env bash
# Builds KELODesktopDB.dll and every test program with MinGW-w64 and runs
# them under Wine through CTest. Installs what is missing first.
#   scripts/test-windows.sh [build-dir]     (default build-win)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-win}
jobs=$(nproc 2>/dev/null || echo 2)

# The cross compiler, Wine, and GoogleTest's sources to build for the target.
packages=(cmake ninja-build googletest g++-mingw-w64-x86-64 wine64)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq </dev/null
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELO_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"

# Wine creates its prefix on first start; do it once here so that parallel
# tests do not race to create it.
export WINEPREFIX="$(cd "$build" && pwd)/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=""
for w in /usr/lib/wine/wine64 /usr/bin/wine64 /usr/bin/wine; do
  if [ -x "$w" ]; then wine="$w"; break; fi
done
[ -n "$wine" ] || { echo "no wine64 found" >&2; exit 1; }
wineserver=""
for w in /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver /usr/bin/wineserver; do
  if [ -x "$w" ]; then wineserver="$w"; break; fi
done
# Stop this prefix's server however the tests end, so no Wine process
# outlives the script.
stop_wine() { [ -n "$wineserver" ] && "$wineserver" -k 2>/dev/null || true; }
trap stop_wine EXIT
timeout 300 "$wine" wineboot --init </dev/null >/dev/null 2>&1 || true

ctest --test-dir "$build" --output-on-failure -j "$jobs" </dev/null
