#!/usr/bin/env bash
# Builds KELODesktopDB.dll and every test program with MinGW-w64 and runs
# them under Wine through CTest. Installs what is missing first.
#   scripts/test-windows.sh [build-dir]     (default build-win)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-win}
jobs=$(nproc 2>/dev/null || echo 2)

# The cross compiler, Wine, and GoogleTest's sources to build for the target.
packages=(cmake ninja-build googletest g++-mingw-w64-x86-64 wine64 libcli11-dev nlohmann-json3-dev)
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
  $sudo apt-get install -y -qq "${missing[@]}" </dev/null
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELO_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"

# Every program runs through cmake/wine-run.sh, which gives Wine a prefix of
# its own in the build directory and makes it on first use; make it here
# once, before the tests start side by side.
export WINEPREFIX="$(cd "$build" && pwd)/wineprefix"
KELO_WINEPREFIX="$WINEPREFIX" sh cmake/wine-run.sh cmd /c exit 0 </dev/null >/dev/null 2>&1 || true

# Stop this prefix's server however the tests end, so that no Wine process
# outlives the script.
wineserver=""
for w in /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver /usr/bin/wineserver; do
  if [ -x "$w" ]; then wineserver="$w"; break; fi
done
stop_wine() { if [ -n "$wineserver" ]; then "$wineserver" -k 2>/dev/null || true; fi; }
trap stop_wine EXIT

# A hung Wine start fails its test instead of holding the run.
ctest --test-dir "$build" --output-on-failure --timeout 900 -j "$jobs" </dev/null
