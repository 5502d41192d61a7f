#!/usr/bin/env bash
# Builds the library and runs the example client in a fresh directory.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELO_TESTS=OFF >/dev/null
cmake --build build-release --target kelo_example
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build-release/kelo_example "$work"
