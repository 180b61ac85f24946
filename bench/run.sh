#!/usr/bin/env bash
# Usage: bash bench/run.sh [--smoke] [Google Benchmark options...]
#
# Builds the benchmarks (Release, in ${LUMNEX_BENCH_BUILD:-build-bench}/) and runs them all: per
# input, hq4x_32 and lumnex_magnify (ARGB words, RGBA bytes, alpha-aware; one thread and all
# cores) beside their floors (memset of the output, nearest-neighbour 4x copy), then
# init_rgb_to_yuv's first call against a first-touch memset of 64 MiB. Each row's counters:
# ns_px (nanoseconds per source pixel), x_NN, x_memset, x_memset_allT (time over that floor,
# measured interleaved in the same loop) and speedup (all cores over one thread).
#
#   --smoke                        64x64 inputs and a minimal run: checks that everything runs
#   --benchmark_filter=REGEX       e.g. 'noise4/' or 'hq4x_32|nearest_1T'
#   --benchmark_min_time=SECONDS   default 0.5; longer on a noisy machine
#   --benchmark_out=FILE --benchmark_out_format=json
#
# On a shared machine absolute times wander from run to run; compare the ratios.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${LUMNEX_BENCH_BUILD:-$root/build-bench}
jobs=$(nproc 2>/dev/null || echo 2)

args=()
for arg in "$@"; do
  case "$arg" in
    --smoke) args+=(--lumnex_smoke --benchmark_min_time=0.001) ;;
    *) args+=("$arg") ;;
  esac
done

if [[ -f "$root/scripts/setup.sh" ]]; then
  bash "$root/scripts/setup.sh" >&2
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMNEX_BUILD_BENCH=ON \
  -DLUMNEX_BUILD_TESTS=OFF -DLUMNEX_BUILD_TOOLS=OFF -DLUMNEX_INSTALL=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target lumnex_bench >/dev/null

echo "lumnex bench: $(nproc) cores; instruction set path: ${LUMNEX_SIMD:-best available}" >&2
exec "$build/bench/lumnex_bench" --benchmark_counters_tabular=true "${args[@]}"
