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
# Installing needs root or sudo; without either, or when sudo refuses (or
# would wait for a password that nobody can type), it prints the command for
# someone who has root, and fails at once.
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

for_root() {
  echo "setup.sh: these packages are missing: ${missing[*]}" >&2
  echo "setup.sh: installing them needs root, and $1; as root, run:" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
}

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || for_root "there is no sudo here"
  # On a terminal sudo may ask for the password once; without one it must
  # not ask at all, or the script would wait for good.
  if [ -t 0 ]; then
    sudo=(sudo)
    sudo -v || for_root "sudo refused"
  else
    sudo=(sudo -n)
    sudo -n true 2>/dev/null || for_root "sudo cannot be used without a password (no terminal to type it)"
  fi
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq "${missing[@]}" </dev/null
