#!/usr/bin/env bash
# Installs the Debian packages a task needs, when missing (with sudo when not root).
#   scripts/ensure_packages.sh demo        compiler, CMake, Ninja: enough to build and play
#   scripts/ensure_packages.sh test        everything scripts/test.sh needs (the default)
#   scripts/ensure_packages.sh bench       everything scripts/bench.sh needs
#   scripts/ensure_packages.sh package     what scripts/build-deb.sh needs to build the .deb
# Several groups may be named at once. A new test that needs a package adds it to its
# group here.
set -euo pipefail

declare -A groups
groups[demo]="g++ cmake ninja-build"
groups[fuzz]="clang libclang-rt-14-dev"
# dpkg-buildpackage checks for build-essential besides the package's own build
# dependencies (debian/control).
groups[package]="build-essential debhelper cmake g++ dpkg-dev"
# man-db renders the man pages; lintian checks the package; script (bsdutils) and socat
# play the examples' visits as their TRY-IT gives them, and so does systemd-socket-activate.
groups[test]="${groups[demo]} libgtest-dev libgmock-dev ${groups[fuzz]} python3 man-db ${groups[package]} lintian bsdutils socat systemd"
groups[bench]="${groups[demo]} libgtest-dev libgmock-dev libbenchmark-dev"

[ $# -eq 0 ] && set -- test
needed=()
for group in "$@"; do
  if [ -z "${groups[$group]+set}" ]; then
    echo "ensure_packages.sh: no group \"$group\" (groups: ${!groups[*]})" >&2
    exit 2
  fi
  read -r -a pkgs <<<"${groups[$group]}"
  needed+=("${pkgs[@]}")
done

missing=()
for pkg in "${needed[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
# A package named by two groups is installed once.
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | sort -u)
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
