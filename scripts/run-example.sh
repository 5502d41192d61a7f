#!/usr/bin/env bash
# Builds the library and runs the example client in a fresh directory,
# build-release/example-store, which stays for a look afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELO_TESTS=OFF >/dev/null
cmake --build build-release --target kelo_example
# A fresh store each run, kept afterwards so that the paths it prints stay.
store="$PWD/build-release/example-store"
rm -rf "$store"
mkdir -p "$store"
build-release/kelo_example "$store"
