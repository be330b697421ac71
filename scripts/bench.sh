#!/usr/bin/env bash
# Builds the benchmarks (release flags, build/bench) and prints one table:
#   (a) start-up to the first prompt against a floor program, and their ratio
#   (b) a whole visit with Enter at every prompt
#   (c) processor time per second of waiting at a prompt
#   (d) peak memory of a visit
#   (e) 16 nodes contending for the shared files (three runs)
# Times are medians; each ratio compares runs made alternately in the same invocation.
# Exits 1 when an update was lost under contention.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure_packages.sh bench
dir=build/bench
contention_runs=3

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARN_BENCH=ON >/dev/null
targets=(visit_bench startup_floor contention_bench)
[ -f bench/idle_wait_bench.cc ] && targets+=(idle_wait_bench)
cmake --build "$dir" --target "${targets[@]}" >/dev/null

row() { printf '%-40s %s\n' "$1" "$2"; }

visit=$("$dir/visit_bench")

# Its last line is the summary; the benchmark library's own report goes to the log.
idle="not measured: bench/idle_wait_bench.cc is not in the tree"
if [ -x "$dir/idle_wait_bench" ]; then
  log="$dir/idle_wait_bench.log"
  if ! idle=$("$dir/idle_wait_bench" 2>"$log" | tail -1); then
    idle="failed: see $log"
  fi
fi

# The 16-node row of each run: cycles/s is field 2, worst ms 4, failures 7, lost 8.
contention=""
for _ in $(seq "$contention_runs"); do
  contention+=$("$dir/contention_bench" | awk '$1 == 16')$'\n'
done
contention=$(printf '%s' "$contention" | sort -n -k2 | awk -v runs="$contention_runs" '
  { cycles[NR] = $2; if ($4 > worst) worst = $4; failures += $7; lost += $8 }
  END {
    printf "%.0f cycles/s (median of %d), worst guard wait %.0f ms, lost updates %d, failed nodes %d",
           cycles[int((NR + 1) / 2)], runs, worst, lost, failures
  }')

printf '%-40s %s\n' "measure" "result"
printf '%-40s %s\n' "-------" "------"
printf '%s\n' "$visit" | grep '^(a)'
printf '%s\n' "$visit" | grep '^(b)'
row "(c) processor time waiting at a prompt" "$idle"
printf '%s\n' "$visit" | grep '^(d)'
row "(e) 16 nodes contending" "$contention"
case "$contention" in *"lost updates 0,"*) ;; *) exit 1 ;; esac
