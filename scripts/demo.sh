#!/usr/bin/env bash
# The main job on a fresh machine: install what is missing, build the lumnex program, and magnify
# the bundled sample (assets/sample.png, 32x32) to out/sample-4x.png (128x128).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DLUMNEX_BUILD_TESTS=OFF >build-demo.log 2>&1 ||
  { cat build-demo.log >&2; exit 1; }
cmake --build build -j "$(nproc)" --target lumnex_cli >>build-demo.log 2>&1 ||
  { tail -n 50 build-demo.log >&2; exit 1; }
rm -f build-demo.log
mkdir -p out
build/cli/lumnex --overwrite assets/sample.png out/sample-4x.png
echo "magnified assets/sample.png into $root/out/sample-4x.png"
