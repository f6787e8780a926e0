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
#     build-bench/carve_bench.json and build-bench/carve_bench.txt;
#  3. the message reader (ReadMessages: four carves of the sms.db, the
#     address book's, the joins, the date sort, the grouping) on the same
#     sms.db and a synthetic 20,000-contact address book (made once into
#     build-bench/reader_bench/), against carving the message table alone
#     (goal: at most 1.25x), with the time of each piece and a check of the
#     joins; build-bench/reader_bench.json and .txt;
#  4. media detection (DetectFile) over 10,000 generated files of 1-8 KiB
#     (made once into build-bench/detect_bench/): files per second with the
#     files cached and with their pages dropped, and the share of the system
#     calls; build-bench/detect_bench.json and .txt.
#
# Ends with one summary table and, when bench/baseline/ holds earlier
# results, the change from them.
#
#   scripts/bench.sh [--save-baseline] [extra Google Benchmark options...]
#
# --save-baseline copies this run's results over the committed baselines.
# CARVE_REPS (default 5) sets the carve/SQLite repetitions, READER_REPS
# (default 7) the reader's, DETECT_REPS (default 7) the detection passes;
# medians are used. TARVELL_BENCH_BUILD names another build folder than
# build-bench (a clean one, say, without disturbing the cached data).
set -euo pipefail

save_baseline=0
if [ "${1:-}" = "--save-baseline" ]; then
  save_baseline=1
  shift
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARVELL_BENCH_BUILD:-$root/build-bench}"
out="$build/manifest_bench.json"
carve_json="$build/carve_bench.json"
carve_txt="$build/carve_bench.txt"
baseline="$root/bench/baseline/manifest_bench.json"
carve_baseline="$root/bench/baseline/carve_bench.json"
reader_json="$build/reader_bench.json"
reader_txt="$build/reader_bench.txt"
reader_baseline="$root/bench/baseline/reader_bench.json"
detect_json="$build/detect_bench.json"
detect_txt="$build/detect_bench.txt"
detect_baseline="$root/bench/baseline/detect_bench.json"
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
if ! cmake --build "$build" -j 2 --target manifest_bench carve_bench carve_once reader_bench detect_bench >"$build/build.log" 2>&1; then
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

echo
echo "== running the reader benchmark"
"$build/bench/reader_bench" --dir "$build/reader_bench" --sms-dir "$build/carve_bench" \
  --reps "${READER_REPS:-7}" --json "$reader_json" | tee "$reader_txt"

echo
echo "== running the detection benchmark"
"$build/bench/detect_bench" --dir "$build/detect_bench" --reps "${DETECT_REPS:-7}" \
  --json "$detect_json" | tee "$detect_txt"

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
    -v ra="$(field "$carve_json" ratio_carve_over_sqlite)" -v rc="$(field "$carve_json" ratio_cpu)" \
    -v cc="$(field "$carve_json" carve_cpu_ms_median)" -v sc="$(field "$carve_json" sqlite_cpu_ms_median)" -v mbs="$(field "$carve_json" carve_mb_per_s)" \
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
  printf "%-42s %10.2fx   (CPU %.1f / %.1f ms; steadier on a busy machine)\n", "ratio carve / SQLite, CPU time", rc, cc, sc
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

echo
echo "== message reader against carving the message table alone (full report: build-bench/reader_bench.txt)"
awk -v cw="$(field "$reader_json" carve_ms_median)" -v rw="$(field "$reader_json" read_ms_median)" \
    -v cc="$(field "$reader_json" carve_cpu_ms_median)" -v rc="$(field "$reader_json" read_cpu_ms_median)" \
    -v ra="$(field "$reader_json" ratio_read_over_carve)" -v rac="$(field "$reader_json" ratio_cpu)" \
    -v rap="$(field "$reader_json" ratio_cpu_paired)" \
    -v hd="$(field "$reader_json" handles_cpu_ms)" -v at="$(field "$reader_json" attachments_cpu_ms)" \
    -v li="$(field "$reader_json" links_cpu_ms)" -v co="$(field "$reader_json" contacts_cpu_ms)" \
    -v na="$(field "$reader_json" names_cpu_ms)" -v so="$(field "$reader_json" sort_cpu_ms)" \
    -v gr="$(field "$reader_json" group_cpu_ms)" -v re="$(field "$reader_json" rest_cpu_ms)" \
    -v rn="$(field "$reader_json" rows_named)" -v rne="$(field "$reader_json" rows_named_expected)" \
    -v rh="$(field "$reader_json" rows_with_handle)" -v wn="$(field "$reader_json" wrong_name)" \
    -v wa="$(field "$reader_json" wrong_address)" -v oo="$(field "$reader_json" out_of_order)" 'BEGIN {
  goal = 1.25
  printf "%-42s %10.1f ms   (CPU %.1f ms)\n", "CarveMessages alone", cw, cc
  printf "%-42s %10.1f ms   (CPU %.1f ms)\n", "ReadMessages", rw, rc
  low = ra; if (rac < low) low = rac; if (rap < low) low = rap
  printf "%-42s %10.2fx   (CPU %.2fx, paired %.2fx; goal <= %.2fx)%s\n", "ratio ReadMessages / CarveMessages", ra, rac, rap, goal, (low > goal ? "  ABOVE GOAL" : "")
  printf "%-42s %10.1f ms CPU (%.1f%% of the carve)\n", "  StableSortByDate", so, 100 * so / cc
  printf "%-42s %10.1f ms CPU (%.1f%%)\n", "  group by handle", gr, 100 * gr / cc
  printf "%-42s %10.1f ms CPU (%.1f%%)\n", "  carve handle, attachment, join tables", hd + at + li, 100 * (hd + at + li) / cc
  printf "%-42s %10.1f ms CPU (%.1f%%)\n", "  open + carve the address book", co, 100 * co / cc
  printf "%-42s %10.1f ms CPU (%.1f%%)\n", "  contact names (FirstContactByPhone)", na, 100 * na / cc
  printf "%-42s %10.1f ms CPU (%.1f%%)\n", "  rest (joins; noisy: a difference)", re, 100 * re / cc
  bad = wn + wa + oo
  printf "%-42s %10d / %d named (key: %d); wrong names %d, wrong addresses %d%s\n", "joins", rn, rh, rne, wn, wa, (bad > 0 ? "  JOIN CHECK FAILED" : "")
}'

echo
echo "== media detection over generated small files (full report: build-bench/detect_bench.txt)"
awk -v n="$(field "$detect_json" files)" -v w="$(field "$detect_json" warm_files_per_s)" \
    -v c="$(field "$detect_json" cold_files_per_s)" -v wm="$(field "$detect_json" warm_ms_median)" \
    -v cm="$(field "$detect_json" cold_ms_median)" -v ws="$(field "$detect_json" warm_syscalls_us_per_file)" \
    -v cs="$(field "$detect_json" cold_syscalls_us_per_file)" -v t="$(field "$detect_json" tests_us_per_file)" \
    -v tn="$(field "$detect_json" tests_and_naming_us_per_file)" -v rp="$(field "$detect_json" resident_pages_after_drop)" \
    -v sp="$(field "$detect_json" sampled_pages)" -v mis="$(field "$detect_json" misdetected)" 'BEGIN {
  us = wm * 1000 / n
  printf "%-42s %10.0f files/s  (%.2f us/file)\n", "DetectFile, warm cache", w, us
  printf "%-42s %10.0f files/s  (%.2f us/file; %d of %d sampled pages still cached)\n", "DetectFile, pages dropped (cold-ish)", c, cm * 1000 / n, rp, sp
  printf "%-42s %10.2f us/file (%.0f%% of warm DetectFile; %.2f us cold-ish)\n", "  open + read 512 + close", ws, 100 * ws / us, cs
  printf "%-42s %10.3f us/file (%.1f%%; with naming %.3f us)\n", "  signature tests (DetectBytes)", t, 100 * t / us, tn
  printf "%-42s %10d%s\n", "files misdetected", mis, (mis > 0 ? "  DETECTION CHECK FAILED" : "")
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
  for k in carve_ms_median sqlite_ms_median carve_cpu_ms_median sqlite_cpu_ms_median carve_mb_per_s peak_rss_kib recovered_of_present false_positives \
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

# compare TITLE NOW BASELINE KEYS...: each key's value now against the baseline's.
compare() {
  local title="$1" now_file="$2" was_file="$3"
  shift 3
  [ -f "$was_file" ] || return 0
  echo
  echo "== against $title"
  for k in "$@"; do
    now="$(field "$now_file" "$k")"
    was="$(field "$was_file" "$k")"
    if [ -n "$was" ] && [ -n "$now" ]; then
      awk -v k="$k" -v now="$now" -v was="$was" 'BEGIN {
        d = (was != 0) ? sprintf("(%+.1f%%)", (now - was) / was * 100) : ""
        printf "%-28s %12.2f -> %12.2f  %s\n", k, was, now, d }'
    fi
  done
}
compare bench/baseline/reader_bench.json "$reader_json" "$reader_baseline" \
  carve_cpu_ms_median read_cpu_ms_median ratio_cpu ratio_cpu_paired sort_cpu_ms group_cpu_ms contacts_cpu_ms \
  names_cpu_ms rows_named wrong_name
compare bench/baseline/detect_bench.json "$detect_json" "$detect_baseline" \
  warm_files_per_s cold_files_per_s warm_syscalls_us_per_file tests_us_per_file misdetected

if [ "$save_baseline" -eq 1 ]; then
  mkdir -p "$(dirname "$baseline")"
  cp "$out" "$baseline"
  cp "$carve_json" "$carve_baseline"
  cp "$carve_txt" "$root/bench/baseline/carve_bench.txt"
  cp "$reader_json" "$reader_baseline"
  cp "$reader_txt" "$root/bench/baseline/reader_bench.txt"
  cp "$detect_json" "$detect_baseline"
  cp "$detect_txt" "$root/bench/baseline/detect_bench.txt"
  echo "baselines saved to bench/baseline/ (manifest_bench.json; carve_bench, reader_bench, detect_bench .json and .txt)"
fi
