#!/usr/bin/env bash
# Usage: bash bench/web.sh [ROUNDS]
#
# The web build's speed against native Lumnex, as ratios measured in one run (web/bench/bench.mjs):
# magnify() of the npm package in Node on one thread against lumnex_magnify, for a sprite sheet
# and a colour-rich image, with the SIMD128 and the scalar module; and the page in headless
# Chromium, from the file chosen to the result shown, against the whole lumnex process on a
# 512x512 sheet. Builds what it needs in ${LUMNEX_BENCH_BUILD:-build-bench-web}/.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${LUMNEX_BENCH_BUILD:-$root/build-bench-web}
jobs=$(nproc 2>/dev/null || echo 2)

bash "$root/scripts/setup.sh" >&2
cmake -S "$root" -B "$build/native" -DCMAKE_BUILD_TYPE=Release -DLUMNEX_BUILD_TESTS=OFF \
  -DLUMNEX_INSTALL=OFF >/dev/null
cmake --build "$build/native" -j "$jobs" --target lumnex_cli lumnex >/dev/null
c++ -O2 -std=c++17 -I"$build/native/include" "$root/web/bench/native_magnify.cpp" \
  "$build/native/src/liblumnex.a" -pthread -o "$build/native_magnify"
LUMNEX_WEB_BUILD="$build/web-build" bash "$root/scripts/build_web.sh" "$build/web" >&2
echo "lumnex web bench: $(nproc) cores" >&2
exec node "$root/web/bench/bench.mjs" "$build/web" "$build/native_magnify" "$build/native/cli/lumnex" "$@"
