#!/usr/bin/env bash
# Builds the benchmarks in build-bench (Release) and runs them, writing the
# results to build-bench/manifest_bench.json. Prints the manifest reader's
# time against its floor (hashing the listed domain-paths alone; the goal is
# within 1.5x) and, when bench/baseline/manifest_bench.json exists, the
# change from that baseline.
#
#   scripts/bench.sh [--save-baseline] [extra Google Benchmark options...]
#
# --save-baseline copies this run's results over the committed baseline.
set -euo pipefail

save_baseline=0
if [ "${1:-}" = "--save-baseline" ]; then
  save_baseline=1
  shift
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-bench"
out="$build/manifest_bench.json"
baseline="$root/bench/baseline/manifest_bench.json"
goal="1.5"

mkdir -p "$build"
echo "== configuring $build"
if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DTARVELL_BUILD_BENCH=ON -DTARVELL_BUILD_TESTS=OFF -DTARVELL_BUILD_FUZZ=OFF \
      >"$build/configure.log" 2>&1; then
  cat "$build/configure.log" >&2
  exit 1
fi
echo "== building"
if ! cmake --build "$build" -j 2 --target manifest_bench >"$build/build.log" 2>&1; then
  tail -n 60 "$build/build.log" >&2
  exit 1
fi

echo "== running"
# Five repetitions; the comparisons below use the medians, which shrug off
# one disturbed repetition on a busy machine.
"$build/bench/manifest_bench" \
  --benchmark_repetitions=5 --benchmark_display_aggregates_only=true \
  --benchmark_out="$out" --benchmark_out_format=json "$@"

# value FILE BENCHMARK KEY: a numeric field of one benchmark entry of a
# Google Benchmark JSON file (written one field per line).
value() {
  awk -v want="\"$2\"" -v key="\"$3\"" '
    $1 == "\"name\":" { name = $2; sub(/,$/, "", name) }
    name == want && $1 == key ":" { v = $2; sub(/,$/, "", v); print v; exit }
  ' "$1"
}

parse="$(value "$out" BM_ParseManifest_median real_time)"
floor="$(value "$out" BM_Sha1NameFloor_median real_time)"
file="$(value "$out" BM_ReadManifest_median real_time)"
if [ -z "$parse" ] || [ -z "$floor" ] || [ -z "$file" ]; then
  echo "bench.sh: medians missing from $out (was a filter given?)" >&2
  exit 0
fi

echo
echo "== manifest reader against its floor (medians)"
awk -v p="$parse" -v f="$floor" -v r="$file" -v goal="$goal" \
    -v pr="$(value "$out" BM_ParseManifest_median 'records/s')" \
    -v fr="$(value "$out" BM_Sha1NameFloor_median 'records/s')" \
    -v rr="$(value "$out" BM_ReadManifest_median 'records/s')" 'BEGIN {
  printf "ParseManifest    %9.2f ms  %12.0f records/s\n", p, pr
  printf "ReadManifest     %9.2f ms  %12.0f records/s\n", r, rr
  printf "Sha1Name floor   %9.2f ms  %12.0f records/s\n", f, fr
  ratio = p / f
  note = (ratio > goal) ? "  ABOVE GOAL" : ""
  printf "ratio ParseManifest / floor = %.2fx (goal <= %.1fx)%s\n", ratio, goal, note
  printf "ratio ReadManifest / floor  = %.2fx\n", r / f
}'

if [ -f "$baseline" ]; then
  echo
  echo "== against bench/baseline/manifest_bench.json (medians, real time)"
  for b in BM_ParseManifest BM_Sha1NameFloor BM_ReadManifest; do
    now="$(value "$out" "${b}_median" real_time)"
    was="$(value "$baseline" "${b}_median" real_time)"
    if [ -n "$was" ] && [ -n "$now" ]; then
      awk -v b="$b" -v now="$now" -v was="$was" 'BEGIN {
        printf "%-18s %9.2f ms -> %9.2f ms  (%+.1f%%)\n", b, was, now, (now - was) / was * 100 }'
    fi
  done
fi

if [ "$save_baseline" -eq 1 ]; then
  mkdir -p "$(dirname "$baseline")"
  cp "$out" "$baseline"
  echo "baseline saved to bench/baseline/manifest_bench.json"
fi
