#!/usr/bin/env bash
# The main job on a fresh machine: install what building the program needs (and only that),
# build the lumnex program, and magnify the bundled sample (assets/sample.png, 32x32) to
# out/sample-4x.png (128x128).
#
# The build has a folder of its own, build-demo/, so that none of its options (no tests, no
# plug-in) is cached in build/, which the README's later steps configure as they need.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build=build-demo
program=$build/cli/lumnex
log=$build/demo.log
bash scripts/setup.sh program
mkdir -p "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMNEX_BUILD_TESTS=OFF -DLUMNEX_BUILD_GIMP=OFF >"$log" 2>&1 ||
  { cat "$log" >&2; exit 1; }
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target lumnex_cli >>"$log" 2>&1 ||
  { tail -n 50 "$log" >&2; exit 1; }
mkdir -p out
"$program" --overwrite assets/sample.png out/sample-4x.png
echo "magnified assets/sample.png into $root/out/sample-4x.png (the program: $root/$program)"
