#!/usr/bin/env bash
# Builds and runs every test: the Linux build, the Windows build under Wine,
# and the Linux build again under AddressSanitizer and UBSan, then fuzzes.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/setup.sh windows

echo "== Linux"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELO_WERROR=ON -DKELO_BENCH=ON >/dev/null
cmake --build build-test
ctest --test-dir build-test --output-on-failure -j "$jobs"

echo "== Windows (MinGW-w64 under Wine)"
scripts/test-windows.sh

echo "== Linux under AddressSanitizer and UBSan"
san="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELO_WERROR=ON \
  -DCMAKE_CXX_FLAGS="$san" -DCMAKE_EXE_LINKER_FLAGS="$san" -DCMAKE_SHARED_LINKER_FLAGS="$san" >/dev/null
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== Fuzzing the store files (libFuzzer, one minute)"
cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELO_WERROR=ON >/dev/null
cmake --build build-fuzz --target kelo_store_fuzz
mkdir -p build-fuzz/corpus
# An input that runs longer than -timeout seconds counts as a hang and fails.
build-fuzz/kelo_store_fuzz -max_len=40000 -max_total_time=60 -timeout=20 -rss_limit_mb=1024 \
  -print_final_stats=1 build-fuzz/corpus fuzz/corpus
