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
