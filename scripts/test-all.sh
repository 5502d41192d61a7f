#!/usr/bin/env bash
# Builds and runs every test: formatting and shell scripts, the Linux build,
# the Windows build under Wine with its SDK zip, the Debian packages, the
# Linux build again under AddressSanitizer and UBSan and under
# ThreadSanitizer, then fuzzes.
# KELO_JOBS sets the parallel jobs (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${KELO_JOBS:-$(nproc)}
export KELO_JOBS=$jobs

scripts/setup.sh tests windows packages

echo "== Formatting and shell scripts"
scripts/check-style.sh

echo "== Linux"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELO_WERROR=ON -DKELO_BENCH=ON >/dev/null
cmake --build build-test -j "$jobs"
ctest --test-dir build-test --output-on-failure --timeout 300 -j "$jobs"

echo "== Windows (MinGW-w64 under Wine)"
scripts/test-windows.sh

echo "== Packages"
# The Windows SDK's zip was made and tested above (test kelo_win_sdk, kept in
# build-win/packages); the Debian packages are built for /usr, then unpacked
# and tested.
cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELO_TESTS=OFF -DKELO_WERROR=ON \
  -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build build-deb -j "$jobs"
rm -rf build-deb/packages
(cd build-deb && cpack -G DEB >/dev/null)
cmake -DPACKAGES="$PWD/build-deb/packages" -DSOURCE_DIR="$PWD" -DWORK="$PWD/build-deb/deb-test" -DVERSION="$(
  sed -n 's/^project(KELODesktopDB VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" -DCXX=c++ -DGENERATOR=Ninja \
  -DPKG_CONFIG=pkg-config -P tests/install/check_deb.cmake
ls -l build-win/packages/*.zip build-deb/packages/*.deb

echo "== Linux under AddressSanitizer and UBSan"
san="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELO_WERROR=ON \
  -DCMAKE_CXX_FLAGS="$san" -DCMAKE_EXE_LINKER_FLAGS="$san" -DCMAKE_SHARED_LINKER_FLAGS="$san" >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure --timeout 600 -j "$jobs"

echo "== Linux under ThreadSanitizer"
# Any report fails its test: halt_on_error ends the program with exitcode.
tsan="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELO_WERROR=ON \
  -DCMAKE_CXX_FLAGS="$tsan" -DCMAKE_EXE_LINKER_FLAGS="$tsan" -DCMAKE_SHARED_LINKER_FLAGS="$tsan" >/dev/null
cmake --build build-tsan -j "$jobs"
TSAN_OPTIONS=halt_on_error=1:exitcode=66 ctest --test-dir build-tsan --output-on-failure --timeout 600 -j "$jobs"

echo "== Fuzzing the store files (libFuzzer, one minute)"
cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELO_WERROR=ON >/dev/null
cmake --build build-fuzz -j "$jobs" --target kelo_store_fuzz
mkdir -p build-fuzz/corpus
# An input that runs longer than -timeout seconds counts as a hang and fails.
build-fuzz/kelo_store_fuzz -max_len=40000 -max_total_time=60 -timeout=20 -rss_limit_mb=1024 \
  -print_final_stats=1 build-fuzz/corpus fuzz/corpus
