#!/usr/bin/env bash
# The whole suite: the Debian package (scripts/build-deb.sh, into build/deb), a normal
# build whose tests also check and use the package, and an AddressSanitizer/
# UndefinedBehaviorSanitizer build, each built and tested with CTest, then a short run
# of every fuzz target.
# JOBS=N limits the parallel build and test jobs (default: one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure_packages.sh test
jobs=${JOBS:-$(nproc)}

run_suite() {
  local dir=$1; shift
  echo "=== build: $dir"
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "=== tests: $dir"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300)
}

echo "=== Debian package: build/deb"
JOBS=$jobs scripts/build-deb.sh build/deb
package=$(ls "$PWD"/build/deb/kelvarn_*.deb)
run_suite build/normal -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARN_PACKAGE="$package"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DKELVARN_SANITIZE=ON
echo "=== fuzz smoke runs"
scripts/fuzz.sh "${FUZZ_SECONDS:-10}"
echo "=== all suites passed"
