#!/usr/bin/env bash
# Times the whole `tarvell` program on a phone-sized synthetic backup:
#
#  1. `tarvell scan BACKUP`: wall time and peak resident set;
#  2. `tarvell export BACKUP --out OUT`, every category: wall time, files and
#     MB written per second;
#  3. `tarvell export BACKUP --out OUT --only <the six media categories>`
#     against its floor, a plain `cp` of the same media files (by their stored
#     names, from the list make_big_backup writes) into a fresh folder. The
#     export runs the whole scan before it copies, so besides the plain ratio
#     the copy part is measured alone by bench/export_bench (one scan in
#     process, then the export job over the media, timed), against the
#     floor; goal 1.5x;
#  4. the scan's peak resident set again on a backup of a quarter of
#     everything, to see what memory grows with.
#
# The backups are made once by bench/make_big_backup into
# build-bench/scan_export_bench/ and reused while its generator is unchanged;
# they share carve_bench's sms.db and reader_bench's address book. Each
# measurement runs REPS times (SCAN_EXPORT_REPS, default 3) in a fresh
# process under /usr/bin/time -v, after one untimed warm-up, so every run
# reads from a warm page cache; medians are reported. Each export writes into
# a fresh folder. The report goes to build-bench/scan_export_bench.txt.
#
#   scripts/bench-scan-export.sh
#
# TARVELL_BENCH_BUILD names another build folder than build-bench.

# The medians (scan_s, export_kib, ...) are set by measure through printf -v.
# shellcheck disable=SC2154
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARVELL_BENCH_BUILD:-$root/build-bench}"
reps="${SCAN_EXPORT_REPS:-3}"
work="$build/scan_export_bench"
backup="$work/backup"
quarter="$work/backup_quarter"
report="$build/scan_export_bench.txt"
media_categories="camera-roll,photo-stream,app-photos,app-videos,message-attachments,whatsapp-attachments"
goal="1.5"

mkdir -p "$work"
# The same configuration as scripts/bench.sh, so both share one build.
echo "== configuring $build"
if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_CXX_FLAGS=-Wno-error=restrict \
      -DTARVELL_BUILD_BENCH=ON -DTARVELL_BUILD_TESTS=OFF -DTARVELL_BUILD_FUZZ=OFF \
      >"$build/configure.log" 2>&1; then
  cat "$build/configure.log" >&2
  exit 1
fi
echo "== building"
# The export reads its templates from beside the program: tarvell_data.
if ! cmake --build "$build" -j 2 --target tarvell tarvell_data make_big_backup export_bench >"$work/build.log" 2>&1; then
  tail -n 60 "$work/build.log" >&2
  exit 1
fi
tarvell="$build/bin/tarvell"
for command in scan export; do
  if ! "$tarvell" "$command" --help >/dev/null 2>&1; then
    echo "bench-scan-export: this tarvell has no '$command' command yet" >&2
    exit 1
  fi
done

echo "== making the backups (reused when current)"
"$build/bench/make_big_backup" "$backup" --sms-dir "$build/carve_bench" --contacts-dir "$build/reader_bench"
"$build/bench/make_big_backup" "$quarter" --quarter --sms-dir "$build/carve_bench" --contacts-dir "$work"

# seconds TIME_FILE: the wall time /usr/bin/time -v wrote, in seconds.
seconds() {
  awk -F': ' '/Elapsed \(wall clock\) time/ {
    n = split($2, p, ":"); s = 0
    for (i = 1; i <= n; i++) s = s * 60 + p[i]
    print s }' "$1"
}
rss_kib() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# measure NAME PREPARE COMMAND...: runs the function PREPARE (untimed),
# then COMMAND under /usr/bin/time -v, once to warm up and REPS times
# measured; sets NAME_s and NAME_kib to the medians. The last run's output
# stays in $work/NAME.out.
measure() {
  local name="$1" prepare="$2"
  shift 2
  local walls="" rsses="" rep
  for rep in $(seq 0 "$reps"); do
    "$prepare"
    if ! /usr/bin/time -v -o "$work/$name.time" "$@" >"$work/$name.out" 2>"$work/$name.err"; then
      echo "bench-scan-export: failed: $*" >&2
      tail -n 20 "$work/$name.err" >&2
      exit 1
    fi
    [ "$rep" -eq 0 ] && continue
    walls+="$(seconds "$work/$name.time")"$'\n'
    rsses+="$(rss_kib "$work/$name.time")"$'\n'
  done
  printf -v "${name}_s" '%s' "$(printf '%s' "$walls" | median)"
  printf -v "${name}_kib" '%s' "$(printf '%s' "$rsses" | median)"
}

# The records the scan holds: the TOTAL column of its summary table (the
# third count after the category name; files count as records too).
records() {
  awk '/^CATEGORY/ { table = 1; next }
       table && NF > 1 { n = 0
         for (i = 1; i <= NF; i++) if ($i ~ /^([0-9]+|-)$/ && ++n == 3) { total += $i; break } }
       END { print total + 0 }' "$1"
}
files_in() { find "$1" -type f | wc -l; }
bytes_in() { find "$1" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }
list_bytes() { awk -F'\t' '{ s += $2 } END { print s + 0 }' "$1"; }
backup_bytes() { find "$1" -maxdepth 1 -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }

out="$work/out"
floor_out="$work/floor"
nothing() { :; }
fresh_out() { rm -rf "$out"; }
fresh_floor() { rm -rf "$floor_out" && mkdir -p "$floor_out"; }

echo "== scan ($reps runs)"
measure scan nothing "$tarvell" scan "$backup"
cp "$work/scan.out" "$work/scan_full.table"
echo "== export, every category ($reps runs)"
measure export fresh_out "$tarvell" export "$backup" --out "$out"
export_files="$(files_in "$out")"
export_bytes="$(bytes_in "$out")"
echo "== export, media only ($reps runs)"
measure media fresh_out "$tarvell" export "$backup" --out "$out" --only "$media_categories"
media_export_files="$(files_in "$out")"
media_export_bytes="$(bytes_in "$out")"
echo "== floor: cp of the same media files ($reps runs)"
# Stored names are 40 hex digits: nothing for xargs to split or interpret.
# shellcheck disable=SC2016  # the inner shell expands its own arguments
measure floor fresh_floor \
  sh -c 'cd "$1" && cut -f1 "$2" | xargs cp -t "$3"' sh "$backup" "$backup.media" "$floor_out"
floor_files="$(files_in "$floor_out")"
floor_bytes="$(bytes_in "$floor_out")"
echo "== the export job alone over the media, in process ($reps runs)"
read -r job_files job_bytes job_s job_min_s < <("$build/bench/export_bench" "$backup" "$work/job" "$build/bin/template/" "$reps")
rm -rf "$work/job"
echo "== scan of the quarter backup ($reps runs)"
measure quarter nothing "$tarvell" scan "$quarter"
rm -rf "$out" "$floor_out"

full_records="$(records "$work/scan_full.table")"
quarter_records="$(records "$work/quarter.out")"
full_media="$(list_bytes "$backup.media")"
quarter_media="$(list_bytes "$quarter.media")"
full_db=$(( $(backup_bytes "$backup") - full_media ))
quarter_db=$(( $(backup_bytes "$quarter") - quarter_media ))

{
  echo "scan and export of a synthetic backup (bench/make_big_backup; medians of $reps runs, warm page cache)"
  echo
  sed -n '/^CATEGORY/,$p' "$work/scan_full.table"
  echo
  awk -v s="$scan_s" -v sk="$scan_kib" -v e="$export_s" -v ek="$export_kib" -v ef="$export_files" -v eb="$export_bytes" \
      -v m="$media_s" -v mk="$media_kib" -v mf="$media_export_files" -v mb="$media_export_bytes" \
      -v f="$floor_s" -v ff="$floor_files" -v fb="$floor_bytes" -v goal="$goal" \
      -v q="$quarter_s" -v qk="$quarter_kib" -v fr="$full_records" -v qr="$quarter_records" \
      -v fd="$full_db" -v qd="$quarter_db" \
      -v j="$job_s" -v jm="$job_min_s" -v jf="$job_files" -v jb="$job_bytes" 'BEGIN {
    mb_ = 1e6
    printf "%-44s %8.2f s   peak RSS %7.1f MiB\n", "scan", s, sk / 1024
    printf "%-44s %8.2f s   peak RSS %7.1f MiB   %6d files %8.1f MB   %8.0f files/s %7.1f MB/s\n", \
      "export, every category", e, ek / 1024, ef, eb / mb_, ef / e, eb / mb_ / e
    printf "%-44s %8.2f s   peak RSS %7.1f MiB   %6d files %8.1f MB   %8.0f files/s %7.1f MB/s\n", \
      "export, media only (--only the six)", m, mk / 1024, mf, mb / mb_, mf / m, mb / mb_ / m
    printf "%-44s %8.2f s   %36s %6d files %8.1f MB   %8.0f files/s %7.1f MB/s\n", \
      "floor: cp of the same media files", f, "", ff, fb / mb_, ff / f, fb / mb_ / f
    printf "%-44s %8.2f s   (fastest %.2f s) %19s %6d files %8.1f MB   %8.0f files/s %7.1f MB/s\n", \
      "export job alone, media (export_bench)", j, jm, "", jf, jb / mb_, jf / j, jb / mb_ / j
    ratio = j / f
    printf "%-44s %8.2fx\n", "ratio media export command / floor", m / f
    printf "%-44s %8.2fx   (goal <= %.1fx)%s\n", "ratio export job / floor", \
      ratio, goal, (ratio > goal ? "  ABOVE GOAL" : "")
    if (mf != ff) printf "note: the media export wrote %d files, the floor copied %d\n", mf, ff
    print ""
    printf "%-44s %8.2f s   peak RSS %7.1f MiB   %8d records   databases %7.1f MiB\n", "scan, full backup", s, sk / 1024, fr, fd / 1048576
    printf "%-44s %8.2f s   peak RSS %7.1f MiB   %8d records   databases %7.1f MiB\n", "scan, quarter backup", q, qk / 1024, qr, qd / 1048576
    if (fr > qr && fd > qd) {
      dr = (sk - qk) * 1024                                   # bytes of RSS the larger backup adds
      printf "%-44s %8.0f bytes per record held\n", "peak RSS growth", dr / (fr - qr)
      printf "%-44s %8.2f MiB per MiB of database\n", "", (dr / 1048576) / ((fd - qd) / 1048576)
      printf "%-44s %8.1f MiB\n", "peak RSS at no records (extrapolated)", (sk * 1024 - dr / (fr - qr) * fr) / 1048576
      print "(records and database bytes both grow fourfold between the two backups, so this pair cannot"
      print " tell them apart by itself; the line through the two points gives the cost per record held"
      print " and the base at none, which stays small when no database is held whole in memory)"
    }
  }'
} | tee "$report"
echo
echo "report written to $report"
