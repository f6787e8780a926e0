#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz and runs each for SECONDS
# (default 60), two at a time (the build machines have two cores), so the
# whole run takes about ceil(targets / 2) * SECONDS. Exits non-zero when any
# target finds a crash, a sanitizer report, a leak, a timeout, a hang or a
# broken invariant; the input that caused it is left in
# build-fuzz/artifacts/<run time>/<target>/.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# TARGET is manifest, info_plist, carve, detect or keybag (default: all of them).
# The committed seeds in fuzz/corpus are only read: the fuzzers grow a copy
# in build-fuzz/corpus, which is kept between runs.
set -euo pipefail

all_targets=(manifest info_plist carve detect keybag)
# Longest input each fuzzer may build. Manifest strings run up to 64 KiB, so
# the fuzzer may build one whole; an Info.plist line is read in 2047-byte
# pieces, so a few pieces are enough; a database of 64 KiB is a hundred or
# more small pages, room for trees, free lists and overflow chains; detection
# reads 512 bytes; a keybag is about 1.5 KiB and a Manifest.plist holding
# one a few KiB.
declare -A max_len=([manifest]=70000 [info_plist]=16384 [carve]=65536 [detect]=1024 [keybag]=16384)
parallel=2

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: $0 [SECONDS] [TARGET...]" >&2
  exit 2
fi
shift $(( $# > 0 ? 1 : 0 ))
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=("${all_targets[@]}")
for target in "${targets[@]}"; do
  if [ -z "${max_len[$target]:-}" ]; then
    echo "fuzz.sh: unknown target '$target' (known: ${all_targets[*]})" >&2
    exit 2
  fi
done

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-fuzz"

# libFuzzer ships with clang only; use the clang++ alternative, or clang++-14
# where the unversioned link is not installed.
cxx="${CXX:-}"
if [ -z "$cxx" ] || ! "$cxx" --version 2>/dev/null | grep -q clang; then
  cxx="$(command -v clang++ || command -v clang++-14 || true)"
fi
if [ -z "$cxx" ]; then
  echo "fuzz.sh: clang++ not found (install clang and libclang-rt-14-dev)" >&2
  exit 1
fi

mkdir -p "$build"
echo "== configuring $build ($cxx)"
if ! CXX="$cxx" cmake -S "$root" -B "$build" -G Ninja \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTARVELL_BUILD_FUZZ=ON -DTARVELL_BUILD_TESTS=OFF -DTARVELL_BUILD_BENCH=OFF \
      >"$build/configure.log" 2>&1; then
  cat "$build/configure.log" >&2
  exit 1
fi
echo "== building"
build_targets=(fuzz_make_seeds)
for target in "${targets[@]}"; do build_targets+=("fuzz_$target"); done
if ! cmake --build "$build" -j "$parallel" --target "${build_targets[@]}" \
      >"$build/build.log" 2>&1; then
  tail -n 60 "$build/build.log" >&2
  exit 1
fi

# The working corpus: what earlier runs found, the committed seeds, and fresh
# seeds from the fixture builder. Each run keeps its findings apart so an old
# crash input is never mistaken for a new one.
rm -rf "$build/seeds"
"$build/fuzz/fuzz_make_seeds" "$build/seeds"
artifacts="$build/artifacts/$(date +%Y%m%d-%H%M%S)"
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target" "$artifacts/fuzz_$target"
  [ -d "$root/fuzz/corpus/$target" ] && cp -R "$root/fuzz/corpus/$target/." "$build/corpus/$target/"
  [ -d "$build/seeds/$target" ] && cp -R "$build/seeds/$target/." "$build/corpus/$target/"
done

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

unit_timeout=10
# libFuzzer stops within a unit's time of the deadline. Its timeout report
# allocates inside a signal handler and can deadlock when the alarm lands in
# malloc; a fuzzer still running this long after its deadline is hung, and
# is killed.
grace=$((unit_timeout + 60))

declare -A target_of=()    # pid -> target, for the fuzzers still running
declare -A watchdog_of=()  # fuzzer pid -> its watchdog's pid
declare -A status_of=()    # target -> exit status
declare -A pid_of=()       # target -> pid of its fuzzer
stop_fuzzers() {
  for pid in "${!target_of[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${watchdog_of[@]}"; do kill "$pid" 2>/dev/null || true; done
}
# An interrupted run must not leave the fuzzers burning both cores.
trap 'stop_fuzzers; exit 130' INT TERM

# start TARGET: one fuzzer in the background, its chatter to a log.
start() {
  local target="$1" pid
  "$build/fuzz/fuzz_$target" \
    -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout="$unit_timeout" -rss_limit_mb=2048 \
    -dict="$root/fuzz/$target.dict" \
    -artifact_prefix="$artifacts/fuzz_$target/" \
    -print_final_stats=1 \
    "$build/corpus/$target" >"$build/fuzz_$target.log" 2>&1 &
  pid=$!
  target_of[$pid]="$target"
  pid_of[$target]="$pid"
  # The watchdog takes its sleep down with it when it is stopped.
  (
    trap 'kill "$nap" 2>/dev/null; exit 0' TERM
    sleep $((seconds + grace)) &
    nap=$!
    wait "$nap" && kill -KILL "$pid" 2>/dev/null
  ) >/dev/null 2>&1 &
  watchdog_of[$pid]=$!
}

# reap: waits for any one running fuzzer and records how it ended.
reap() {
  local pid="" rc=0
  wait -n -p pid "${!target_of[@]}" || rc=$?
  status_of[${target_of[$pid]}]="$rc"
  unset "target_of[$pid]"
  kill "${watchdog_of[$pid]}" 2>/dev/null || true
  wait "${watchdog_of[$pid]}" 2>/dev/null || true
  unset "watchdog_of[$pid]"
}

# hung_input TARGET: a target that rewrites each input to a work file (see
# its source) leaves the input that hung it there; keep it as the artifact.
hung_input() {
  local target="$1" pid="${pid_of[$1]}" dir
  for dir in /dev/shm "${TMPDIR:-/tmp}" /tmp; do
    if [ -f "$dir/tarvell-fuzz-$target-$pid.db" ]; then
      cp "$dir/tarvell-fuzz-$target-$pid.db" "$artifacts/fuzz_$target/hang-$pid.db"
      return
    fi
  done
}

echo "== fuzzing ${targets[*]} for ${seconds}s each, $parallel at a time (logs in build-fuzz/fuzz_*.log)"
for target in "${targets[@]}"; do
  while [ "${#target_of[@]}" -ge "$parallel" ]; do reap; done
  start "$target"
done
while [ "${#target_of[@]}" -gt 0 ]; do reap; done

status=0
for target in "${targets[@]}"; do
  rc="${status_of[$target]}"
  log="$build/fuzz_$target.log"
  execs="$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}' || true)"
  done_line="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true)"
  if [ "$rc" -eq 0 ]; then
    echo "fuzz_$target: ok, ${execs:-?} executions${done_line:+ | $done_line}"
  elif [ "$rc" -eq 137 ]; then
    status=1
    hung_input "$target"
    echo "fuzz_$target: HUNG (killed ${grace}s after its deadline) after ${execs:-?} executions" >&2
    grep -E 'ALARM|Test unit written' "$log" | head -n 5 >&2 || true
    ls -1d "$artifacts/fuzz_$target/"* >&2 2>/dev/null || true
  else
    status=1
    echo "fuzz_$target: FAILED (exit $rc) after ${execs:-?} executions" >&2
    grep -E 'ERROR|SUMMARY|invariant broken|runtime error|Test unit written' "$log" | head -n 20 >&2 || true
    ls -1d "$artifacts/fuzz_$target/"* >&2 2>/dev/null || true
  fi
done
find "$artifacts" -depth -type d -empty -delete 2>/dev/null || true
exit "$status"
