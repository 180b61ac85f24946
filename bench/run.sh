#!/usr/bin/env bash
# Usage: bash bench/run.sh [--smoke] [Google Benchmark options...]
#
# Builds the benchmarks (Release, in ${LUMNEX_BENCH_BUILD:-build-bench}/) and runs them all: per
# input, hq4x_32 and lumnex_magnify (ARGB words and RGBA bytes, plain and alpha-aware, clamped and
# wrapped edges; one thread and all cores) beside their floors (memset of the output, with the
# write bandwidth it reaches, and the nearest-neighbour 4x copy), then init_rgb_to_yuv's first
# call against a first-touch memset of 64 MiB. Each row's counters: ns_px (nanoseconds per
# source pixel), GBps (output written per second), x_NN, x_memset, x_memset_allT (time over that
# floor, measured interleaved in the same loop) and speedup (all cores over one thread).
#
# Inputs: the generated ones (bench/inputs.h) and real art from Debian packages, installed when
# missing and run as root: freeciv-data's amplio2 terrain1.png (34k colours) and cimpletoon
# orient_units.png (196k; also tiled to 4096x4096), lbreakout2-data's explosions.png (22k) and
# mirrormagic-data's RocksHeroes.png (a 45-colour sprite sheet).
#
#   --smoke                        64x64 generated inputs only, every output checked, every
#                                  timing loop as short as it goes: what CI runs, so that no
#                                  benchmark breaks unseen (the figures mean nothing)
#   --benchmark_filter=REGEX       e.g. 'terrain1/' or 'hq4x_32|nearest_1T'
#   --benchmark_min_time=SECONDS   default 0.5; longer on a noisy machine
#   --benchmark_out=FILE --benchmark_out_format=json
#
# On a shared machine absolute times wander from run to run; compare the ratios.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${LUMNEX_BENCH_BUILD:-$root/build-bench}
jobs=$(nproc 2>/dev/null || echo 2)

args=()
smoke=0
for arg in "$@"; do
  case "$arg" in
    --smoke)
      smoke=1
      args+=(--smoke)
      ;;
    *) args+=("$arg") ;;
  esac
done

# The real inputs, from the packages that ship them.
files=(
  /usr/share/games/freeciv/amplio2/terrain1.png
  /usr/share/games/freeciv/cimpletoon/orient_units.png
  /usr/share/games/lbreakout2/gfx/explosions.png
  /usr/share/games/mirrormagic/graphics/gfx_classic/RocksHeroes.png
)
if [[ $smoke == 0 ]]; then
  missing=()
  for p in freeciv-data lbreakout2-data mirrormagic-data; do
    [[ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)" == installed ]] || missing+=("$p")
  done
  if [[ ${#missing[@]} -gt 0 ]]; then
    if [[ $(id -u) -ne 0 ]]; then
      echo "bench/run.sh: missing packages: ${missing[*]} (as root: apt-get install ${missing[*]})" >&2
      exit 2
    fi
    echo "bench/run.sh: installing ${missing[*]}" >&2
    DEBIAN_FRONTEND=noninteractive apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  for f in "${files[@]}"; do
    args+=("--lumnex_png=$f")
  done
  args+=("--lumnex_png_4096=/usr/share/games/freeciv/cimpletoon/orient_units.png")
fi

if [[ -f "$root/scripts/setup.sh" ]]; then
  bash "$root/scripts/setup.sh" >&2
fi
# A build folder configured already (CI's release build) keeps its settings; a new one gets only
# what the benchmark needs.
configure=(-DLUMNEX_BUILD_BENCH=ON)
[[ -f "$build/CMakeCache.txt" ]] ||
  configure+=(-DCMAKE_BUILD_TYPE=Release -DLUMNEX_BUILD_TESTS=OFF -DLUMNEX_BUILD_TOOLS=OFF -DLUMNEX_INSTALL=OFF)
cmake -S "$root" -B "$build" "${configure[@]}" >/dev/null
cmake --build "$build" -j "$jobs" --target lumnex_bench >/dev/null

echo "lumnex bench: $(nproc) cores; instruction set path: ${LUMNEX_SIMD:-best available}" >&2
exec "$build/bench/lumnex_bench" --benchmark_counters_tabular=true "${args[@]}"
