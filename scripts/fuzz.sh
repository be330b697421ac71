#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for SECONDS (default 10).
#   scripts/fuzz.sh            smoke run of every target
#   scripts/fuzz.sh 600        ten minutes each
#   scripts/fuzz.sh 600 NAME   one target
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
only=${2:-}
dir=build/fuzz
CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELVARN_FUZZ=ON -DKELVARN_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)"
shopt -s nullglob
for src in fuzz/*_fuzzer.cc; do
  name=$(basename "$src" .cc)
  [ -n "$only" ] && [ "$name" != "$only" ] && continue
  corpus="$dir/corpus/$name"
  mkdir -p "$corpus"
  [ -d "fuzz/seeds/$name" ] && cp -n fuzz/seeds/"$name"/* "$corpus"/ 2>/dev/null || true
  echo "=== fuzz $name for ${seconds}s"
  UBSAN_OPTIONS=halt_on_error=1 "$dir/$name" -max_total_time="$seconds" -timeout=10 \
    -print_final_stats=0 "$corpus" 2>"$dir/$name.log" || { tail -50 "$dir/$name.log"; exit 1; }
done
echo "=== fuzz targets clean"
