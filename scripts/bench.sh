#!/usr/bin/env bash
# Builds the benchmarks in build-bench (Release) and runs them:
#
#  1. the manifest reader (Google Benchmark) against its floor, hashing the
#     listed domain-paths alone (goal: within 1.5x); results in
#     build-bench/manifest_bench.json;
#  2. the message carver on a synthetic 200,000-message sms.db (generated
#     once into build-bench/carve_bench/, then reused): carve time against
#     SQLite reading the same table, MB/s, peak memory of a fresh process,
#     recall of the deleted messages and where the misses are; results in
#     build-bench/carve_bench.json and build-bench/carve_bench.txt.
#
# Ends with one summary table and, when bench/baseline/ holds earlier
# results, the change from them.
#
#   scripts/bench.sh [--save-baseline] [extra Google Benchmark options...]
#
# --save-baseline copies this run's results over the committed baselines.
# CARVE_REPS (default 5) sets the carve/SQLite repetitions; medians are used.
set -euo pipefail

save_baseline=0
if [ "${1:-}" = "--save-baseline" ]; then
  save_baseline=1
  shift
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-bench"
out="$build/manifest_bench.json"
carve_json="$build/carve_bench.json"
carve_txt="$build/carve_bench.txt"
baseline="$root/bench/baseline/manifest_bench.json"
carve_baseline="$root/bench/baseline/carve_bench.json"
goal="1.5"

# GCC 12 at -O3 reports -Wrestrict inside std::string for code that is
# correct (GCC bug 105329); with -Werror that stops a Release build. The
# benchmark build keeps the warning but does not fail on it.
mkdir -p "$build"
echo "== configuring $build"
if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_CXX_FLAGS=-Wno-error=restrict \
      -DTARVELL_BUILD_BENCH=ON -DTARVELL_BUILD_TESTS=OFF -DTARVELL_BUILD_FUZZ=OFF \
      >"$build/configure.log" 2>&1; then
  cat "$build/configure.log" >&2
  exit 1
fi
echo "== building"
if ! cmake --build "$build" -j 2 --target manifest_bench carve_bench carve_once >"$build/build.log" 2>&1; then
  tail -n 60 "$build/build.log" >&2
  exit 1
fi
if grep -q "warning:" "$build/build.log"; then
  echo "   (the build printed warnings; see $build/build.log)"
fi

echo "== running the manifest benchmark"
# Five repetitions; the comparisons below use the medians, which shrug off
# one disturbed repetition on a busy machine.
"$build/bench/manifest_bench" \
  --benchmark_repetitions=5 --benchmark_display_aggregates_only=true \
  --benchmark_out="$out" --benchmark_out_format=json "$@"

echo
echo "== running the carve benchmark"
"$build/bench/carve_bench" --dir "$build/carve_bench" --reps "${CARVE_REPS:-5}" \
  --json "$carve_json" | tee "$carve_txt"

# value FILE BENCHMARK KEY: a numeric field of one benchmark entry of a
# Google Benchmark JSON file (written one field per line).
value() {
  awk -v want="\"$2\"" -v key="\"$3\"" '
    $1 == "\"name\":" { name = $2; sub(/,$/, "", name) }
    name == want && $1 == key ":" { v = $2; sub(/,$/, "", v); print v; exit }
  ' "$1"
}
# field FILE KEY: a top-level number of carve_bench's flat JSON.
field() {
  awk -v key="\"$2\":" '$1 == key { v = $2; sub(/,$/, "", v); print v; exit }' "$1"
}

parse="$(value "$out" BM_ParseManifest_median real_time)"
floor="$(value "$out" BM_Sha1NameFloor_median real_time)"
file="$(value "$out" BM_ReadManifest_median real_time)"

echo
echo "================================ summary ================================"
if [ -z "$parse" ] || [ -z "$floor" ] || [ -z "$file" ]; then
  echo "manifest: medians missing from $out (was a filter given?)"
else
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
fi

echo
echo "== message carver on the synthetic sms.db (full report: build-bench/carve_bench.txt)"
awk -v cm="$(field "$carve_json" carve_ms_median)" -v sm="$(field "$carve_json" sqlite_ms_median)" \
    -v ra="$(field "$carve_json" ratio_carve_over_sqlite)" -v mbs="$(field "$carve_json" carve_mb_per_s)" \
    -v fb="$(field "$carve_json" file_bytes)" -v rss="$(field "$carve_json" peak_rss_kib)" \
    -v out="$(field "$carve_json" output_kib)" -v srss="$(field "$carve_json" small_peak_rss_kib)" \
    -v sfb="$(field "$carve_json" small_file_bytes)" \
    -v lf="$(field "$carve_json" live_found)" -v le="$(field "$carve_json" live_expected)" \
    -v rp="$(field "$carve_json" recovered_of_present)" -v pr="$(field "$carve_json" deleted_text_present)" \
    -v fp="$(field "$carve_json" false_positives)" -v st="$(field "$carve_json" stale_live_copies)" \
    -v du="$(field "$carve_json" duplicates)" 'BEGIN {
  printf "%-42s %10.1f ms\n", "carve message table (live + deleted)", cm
  printf "%-42s %10.1f ms\n", "SQLite SELECT * FROM message", sm
  printf "%-42s %10.2fx\n", "ratio carve / SQLite", ra
  printf "%-42s %10.1f MB/s  (goal >= 100)%s\n", "carve throughput", mbs, (mbs < 100 ? "  BELOW GOAL" : "")
  printf "%-42s %10.1f MiB   (%.1f MiB of it the records returned)\n", "peak RSS, " sprintf("%.0f", fb / 1048576) " MiB file", rss / 1024, out / 1024
  printf "%-42s %10.1f MiB\n", "peak RSS, " sprintf("%.0f", sfb / 1048576) " MiB file", srss / 1024
  printf "%-42s %10.1f MiB   (goal: flat, well under 100 MiB)\n", "peak RSS less the records returned", (rss - out) / 1024
  printf "%-42s %10d / %d\n", "live rows found", lf, le
  printf "%-42s %10d / %d = %.1f%%\n", "recall of intact deleted texts", rp, pr, (pr ? 100 * rp / pr : 0)
  printf "%-42s %10d\n", "false positives", fp
  printf "%-42s %10d\n", "stale copies of live rows (as deleted)", st
  printf "%-42s %10d\n", "duplicate recoveries", du
}'

if [ -f "$baseline" ] && [ -n "$parse" ]; then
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
if [ -f "$carve_baseline" ]; then
  echo
  echo "== against bench/baseline/carve_bench.json"
  for k in carve_ms_median sqlite_ms_median carve_mb_per_s peak_rss_kib recovered_of_present false_positives \
           stale_live_copies live_found; do
    now="$(field "$carve_json" "$k")"
    was="$(field "$carve_baseline" "$k")"
    if [ -n "$was" ] && [ -n "$now" ]; then
      awk -v k="$k" -v now="$now" -v was="$was" 'BEGIN {
        d = (was != 0) ? sprintf("(%+.1f%%)", (now - was) / was * 100) : ""
        printf "%-22s %12.1f -> %12.1f  %s\n", k, was, now, d }'
    fi
  done
  if [ "$(field "$carve_json" file_bytes)" != "$(field "$carve_baseline" file_bytes)" ]; then
    echo "(the generated sms.db differs in size from the baseline's: another generator or SQLite)"
  fi
fi

if [ "$save_baseline" -eq 1 ]; then
  mkdir -p "$(dirname "$baseline")"
  cp "$out" "$baseline"
  cp "$carve_json" "$carve_baseline"
  cp "$carve_txt" "$root/bench/baseline/carve_bench.txt"
  echo "baselines saved to bench/baseline/ (manifest_bench.json, carve_bench.json, carve_bench.txt)"
fi
