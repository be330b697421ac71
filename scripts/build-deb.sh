#!/usr/bin/env bash
# Builds the Debian package with dpkg-buildpackage in a directory of its own, from a copy
# of the source, so that nothing in the source tree or its build directories changes.
#   scripts/build-deb.sh [DIR]        DIR defaults to build/deb
# The package lands in DIR (kelvarn_<version>_<arch>.deb, with its debug symbols and the
# .buildinfo and .changes files); the build's output is in DIR/build.log.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure_packages.sh package
out=${1:-build/deb}
rm -rf "$out"
mkdir -p "$out/kelvarn"
out=$(cd "$out" && pwd)
# Everything but the build directories, the demo's scratch game and the repository.
tar --exclude=./build --exclude=./demo --exclude=./.git -cf - . | tar -C "$out/kelvarn" -xf -
if ! (cd "$out/kelvarn" &&
      DEB_BUILD_OPTIONS="parallel=${JOBS:-$(nproc)}" dpkg-buildpackage -us -uc -b) \
      >"$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log" >&2
  echo "build-deb.sh: dpkg-buildpackage failed; the whole output is in $out/build.log" >&2
  exit 1
fi
rm -rf "$out/kelvarn"
ls "$out"/kelvarn_*.deb
