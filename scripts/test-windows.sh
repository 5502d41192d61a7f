#!/usr/bin/env bash
# Builds KELODesktopDB.dll and every test program with MinGW-w64 and runs
# them under Wine through CTest. Installs what is missing first.
#   scripts/test-windows.sh [build-dir]     (default build-win)
# KELO_JOBS sets the parallel jobs (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-win}
jobs=${KELO_JOBS:-$(nproc 2>/dev/null || echo 2)}

# The cross compiler, Wine, GoogleTest's sources to build for the target,
# clang, lld and llvm for the Microsoft-ABI client, and what the Linux build
# needs.
scripts/setup.sh tests windows

# The Microsoft-ABI client's store files are compared with what the Linux
# build of the same sources writes for the same calls: build that writer
# first (in the Linux build directory, KELO_LINUX_BUILD, default build-test).
linux=${KELO_LINUX_BUILD:-build-test}
if [ ! -f "$linux/CMakeCache.txt" ]; then
  cmake -S . -B "$linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELO_WERROR=ON >/dev/null
fi
cmake --build "$linux" -j "$jobs" --target kelo_same_calls_writer
writer="$(cd "$linux" && pwd)/tests/client/kelo_same_calls_writer"

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELO_WERROR=ON -DKELO_LINUX_WRITER="$writer" >/dev/null
cmake --build "$build" -j "$jobs"

# Every program runs through cmake/wine-run.sh, which gives Wine a prefix of
# its own in the build directory and makes it on first use; make it here
# once, before the tests start side by side.
WINEPREFIX="$(cd "$build" && pwd)/wineprefix"
export WINEPREFIX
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
