#!/usr/bin/env bash
# Usage: bash bench/web.sh [--smoke] [ROUNDS]
#
# The web build's speed against native Lumnex, as ratios measured in one run (web/bench/bench.mjs):
# magnify() of the npm package in Node on one thread against lumnex_magnify, for a sprite sheet
# and a colour-rich image, with the SIMD128 and the scalar module; and the page in headless
# Chromium, from the file chosen to the result shown and to the download ready, against the
# whole lumnex process on a 512x512 sheet. Every output is checked first: the package's against
# native lumnex_magnify's, the page's download against the program's file, pixel for pixel.
# --smoke runs each measurement once, checked: what CI runs, so that the benchmark cannot break
# unseen; its figures mean nothing.
#
# Builds what it needs in ${LUMNEX_BENCH_BUILD:-build-bench-web}/, or takes it built:
# LUMNEX_NATIVE_BUILD, a native build folder with the lumnex program and library (CI's release
# build), and LUMNEX_WEB_OUT, the OUTDIR of scripts/build_web.sh. LUMNEX_WEB_BEFORE, the OUTDIR
# of another tree's scripts/build_web.sh (a build of an earlier commit), runs that page in the
# same rounds, for before-and-after figures.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${LUMNEX_BENCH_BUILD:-$root/build-bench-web}
jobs=$(nproc 2>/dev/null || echo 2)
native=${LUMNEX_NATIVE_BUILD:-$build/native}
web=${LUMNEX_WEB_OUT:-$build/web}

bash "$root/scripts/setup.sh" >&2
mkdir -p "$build"
if [[ -z "${LUMNEX_NATIVE_BUILD:-}" ]]; then
  cmake -S "$root" -B "$native" -DCMAKE_BUILD_TYPE=Release -DLUMNEX_BUILD_TESTS=OFF \
    -DLUMNEX_INSTALL=OFF >/dev/null
  cmake --build "$native" -j "$jobs" --target lumnex_cli lumnex >/dev/null
fi
c++ -O2 -std=c++17 -I"$native/include" "$root/web/bench/native_magnify.cpp" \
  "$native/src/liblumnex.a" -pthread -o "$build/native_magnify"
[[ -n "${LUMNEX_WEB_OUT:-}" ]] || LUMNEX_WEB_BUILD="$build/web-build" bash "$root/scripts/build_web.sh" "$web" >&2
echo "lumnex web bench: $(nproc) cores" >&2
exec node "$root/web/bench/bench.mjs" "$web" "$build/native_magnify" "$native/cli/lumnex" "$@"
