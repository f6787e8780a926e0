#!/usr/bin/env bash
# Runs the generic carver over a public SQLite forensic corpus (category
# folders of .db files, each with an .xml answer key) and compares what it
# carves with the keys: live records found, deleted records recovered, false
# positives, per category and in total, and where some of the missed
# records' bytes are. Builds bench/corpus_eval in build-bench (Release), the
# same build scripts/bench.sh uses.
#
#   scripts/corpus-eval.sh [CORPUS_DIR] [--save-baseline]
#
# CORPUS_DIR defaults to ../shared/fixtures/sqlite_forensic_corpus_v1.0 next
# to the repository. Without a corpus there is nothing to measure: the script
# says so and succeeds. The report is written to build-bench/corpus_eval.txt;
# --save-baseline also copies it to bench/baseline/corpus_eval.txt.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
top="$(git -C "$root" rev-parse --show-toplevel 2>/dev/null || echo "$root")"
corpus="$top/../shared/fixtures/sqlite_forensic_corpus_v1.0"
save_baseline=0
for arg in "$@"; do
  case "$arg" in
    --save-baseline) save_baseline=1 ;;
    *) corpus="$arg" ;;
  esac
done

if [ ! -d "$corpus" ]; then
  echo "corpus-eval: no corpus at $corpus; nothing to evaluate"
  exit 0
fi

build="$root/build-bench"
report="$build/corpus_eval.txt"
mkdir -p "$build"
echo "== configuring $build"
# Same settings as scripts/bench.sh, so the two share one build (see there
# for the restrict warning).
if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_CXX_FLAGS=-Wno-error=restrict \
      -DTARVELL_BUILD_BENCH=ON -DTARVELL_BUILD_TESTS=OFF -DTARVELL_BUILD_FUZZ=OFF \
      >"$build/configure.log" 2>&1; then
  cat "$build/configure.log" >&2
  exit 1
fi
echo "== building"
if ! cmake --build "$build" -j 2 --target corpus_eval >"$build/build.log" 2>&1; then
  tail -n 60 "$build/build.log" >&2
  exit 1
fi

"$build/bench/corpus_eval" "$corpus" | tee "$report"

baseline="$root/bench/baseline/corpus_eval.txt"
if [ -f "$baseline" ]; then
  echo
  echo "== against bench/baseline/corpus_eval.txt (totals line)"
  echo "was: $(grep '^total' "$baseline" || true)"
  echo "now: $(grep '^total' "$report" || true)"
fi
if [ "$save_baseline" -eq 1 ]; then
  mkdir -p "$(dirname "$baseline")"
  cp "$report" "$baseline"
  echo "baseline saved to bench/baseline/corpus_eval.txt"
fi
