#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
#   scripts/setup.sh            what the native build, tests and benchmarks need
#   scripts/setup.sh windows    also the MinGW-w64 cross compiler, Wine, and
#                               lld and llvm for the Microsoft-ABI test client
set -euo pipefail

packages=(cmake ninja-build g++ googletest libgtest-dev libbenchmark-dev libsqlite3-dev clang libclang-rt-14-dev pkg-config
  clang-format shellcheck)
if [ "${1:-}" = windows ]; then
  packages+=(g++-mingw-w64-x86-64 wine64 lld llvm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}" </dev/null
