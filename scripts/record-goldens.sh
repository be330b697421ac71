#!/usr/bin/env bash
# Records the byte-for-byte visits in tests/golden again, for a change in what the
# programs send or write that is meant: builds, runs the recorded-visit tests with
# KELVARN_RECORD_GOLDEN=1 (which writes the goldens instead of comparing), checks the new
# goldens three times over, and shows what changed. Review the diff before committing it.
# BUILD=DIR picks the build directory (default build/normal).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build/normal}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j "${JOBS:-6}" --target e2e_tests
filter='Links/RecordedVisit.*'
# The recording run fails by design (it compares nothing); what it wrote is checked next.
KELVARN_RECORD_GOLDEN=1 "$build/e2e_tests" --gtest_filter="$filter" --gtest_brief=1 || true
"$build/e2e_tests" --gtest_filter="$filter" --gtest_repeat=3 --gtest_brief=1
git status --short tests/golden
git diff --stat tests/golden
