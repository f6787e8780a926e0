#!/usr/bin/env bash
# Times the unpacking companion (Release build in build-bench, configured as
# scripts/bench.sh configures it):
#
#  1. unlocking a keybag of a newer device (DPIC 10,000,000): parse, key
#     derivation and class-key unwrap, against one PBKDF2-HMAC-SHA256 of
#     10,000,000 rounds alone (the floor); with the iOS 10 known-answer vector
#     beside the checkout, its key is derived once and compared;
#  2. unpacking a synthetic encrypted backup of about 1 GB in 320 files (made
#     once with the fixture encryptor into build-bench/unpack_bench/ and
#     reused): UnpackBackup in process and the `tool` program, in MB/s of
#     stored bytes, against `openssl enc -d -aes-256-cbc -nopad` over the same
#     bytes concatenated (the floor); goal: at least 0.8 of the floor. Each
#     is measured twice: writing beside the backup (the disk, as a user runs
#     it) and, when /dev/shm has room, writing into memory, where the disk no
#     longer hides how the code itself compares with the floor.
#
# Warm page cache; medians and the fastest of UNPACK_REPS runs (default 5),
# medians of UNLOCK_REPS unlocks (default 3). The report goes to
# build-bench/unpack_bench.txt, the figures to build-bench/unpack_bench.json.
#
#   scripts/bench-unpack.sh
#
# TARVELL_BENCH_BUILD names another build folder than build-bench.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARVELL_BENCH_BUILD:-$root/build-bench}"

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
if ! cmake --build "$build" -j 2 --target unpack_bench tool >"$build/unpack_build.log" 2>&1; then
  tail -n 60 "$build/unpack_build.log" >&2
  exit 1
fi
if ! command -v openssl >/dev/null; then
  echo "bench-unpack: the openssl program (the floor) is not installed" >&2
  exit 1
fi

outs=(--out "$build/unpack_bench")
shm=/dev/shm/tarvell-unpack-bench-$$
# Two gigabytes: the unpacked copy and openssl's output, one at a time.
if [ -d /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt $((3 * 1024 * 1024)) ]; then
  outs+=(--out "$shm")
  trap 'rm -rf "$shm"' EXIT
fi

"$build/bench/unpack_bench" --dir "$build/unpack_bench" --tool "$build/bin/tool" "${outs[@]}" \
  --reps "${UNPACK_REPS:-5}" --unlock-reps "${UNLOCK_REPS:-3}" \
  --json "$build/unpack_bench.json" | tee "$build/unpack_bench.txt"
echo
echo "report written to $build/unpack_bench.txt"
