#!/usr/bin/env bash
# Builds the benchmarks (release flags, build/bench) and prints their tables: each figure
# of kelvarn beside its floor (small C programs doing the same unavoidable work), measured
# side by side in this one run, with the ratio.
#
#   scripts/bench.sh [IDLE_SECONDS]    (61 unless given: one minute boundary falls inside)
#
# The idle measurement runs in the background while the others run (it only sleeps).
# The shared game directory's rows mount one over sshfs through a private sshd on
# localhost (its own port and mount point); where that cannot be done they say why.
# Exits 1 when a benchmark fails its own checks (a visit that did not end as it should,
# a visit not marked, an update lost under contention); a missed goal is only reported.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure_packages.sh bench
dir=build/bench
idle_seconds=${1:-61}
contention_runs=3

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARN_BENCH=ON >/dev/null
cmake --build "$dir" --target visit_bench idle_bench many_visits_bench contention_bench \
  shared_dir_bench >/dev/null

idle_out="$dir/idle_bench.out"
"$dir/idle_bench" "$idle_seconds" >"$idle_out" &
idle_pid=$!

status=0
"$dir/visit_bench" || status=1
echo
"$dir/shared_dir_bench" || status=1
echo
"$dir/many_visits_bench" || status=1

# The 16-node row of each run: cycles/s is field 2, worst ms 4, failures 7, lost 8.
contention=""
for _ in $(seq "$contention_runs"); do
  contention+=$("$dir/contention_bench" | awk '$1 == 16')$'\n'
done
printf '%s' "$contention" | sort -n -k2 | awk -v runs="$contention_runs" '
  { cycles[NR] = $2; if ($4 > worst) worst = $4; failures += $7; lost += $8 }
  END {
    printf "| 16 nodes repeating save cycles | %.0f cycles/s (median of %d), worst guard wait %.0f ms | | | lost updates %d (must be 0), failed nodes %d |\n",
           cycles[int((NR + 1) / 2)], runs, worst, lost, failures
    exit (lost == 0 && failures == 0) ? 0 : 1
  }' || status=1

echo
if wait "$idle_pid"; then cat "$idle_out"; else echo "idle_bench failed"; status=1; fi
exit "$status"
