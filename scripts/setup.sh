#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing,
# in one request for all the sets named.
#   scripts/setup.sh                 the library and the kelodb tool
#   scripts/setup.sh tests           also the tests, sanitizers, fuzzing, benchmarks and style checks
#   scripts/setup.sh windows         also the MinGW-w64 cross compiler, Wine, and lld
#                                    and llvm for the Windows SDK's import library
#                                    and the Microsoft-ABI client, and gdb for the
#                                    SDK's debug files
#   scripts/setup.sh packages        also what cpack needs for the Debian packages, and lintian
#   scripts/setup.sh tests windows packages    everything scripts/test-all.sh needs
# Installing needs root or sudo; without either it prints the command for
# someone who has them, and fails.
set -euo pipefail

# libcli11-dev and nlohmann-json3-dev are header-only, for the kelodb tool alone.
packages=(cmake ninja-build g++ pkg-config libcli11-dev nlohmann-json3-dev)
for set in "$@"; do
  case "$set" in
    tests) packages+=(googletest libgtest-dev libbenchmark-dev libsqlite3-dev clang libclang-rt-14-dev clang-format
      shellcheck python3) ;;
    windows) packages+=(g++-mingw-w64-x86-64 wine64 lld llvm gdb-mingw-w64) ;;
    packages) packages+=(dpkg-dev file lintian) ;;
    *) echo "setup.sh: unknown set '$set' (tests, windows, packages)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "setup.sh: these packages are missing: ${missing[*]}" >&2
    echo "setup.sh: installing them needs root, and there is no sudo here; as root, run:" >&2
    echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}" </dev/null
