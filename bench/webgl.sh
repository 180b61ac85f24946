#!/usr/bin/env bash
# Usage: bash bench/webgl.sh [ROUNDS | --quick]
#
# lumnex/webgl's frame times in headless Chromium, beside the CPU module on the same frames in
# the same page (web/bench/webgl.mjs): a 256x224 game frame and a 1024x1024 sheet through render
# and through magnify with its read-back, each path's output checked against the CPU module's
# first. WebGL2 runs on SwiftShader, on the CPU's cores: the figures are no GPU's. --quick runs
# the checks alone and times nothing. Builds the package in ${LUMNEX_BENCH_BUILD:-build-bench-web}/.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${LUMNEX_BENCH_BUILD:-$root/build-bench-web}

bash "$root/scripts/setup.sh" >&2
LUMNEX_WEB_BUILD="$build/web-build" bash "$root/scripts/build_web.sh" "$build/web" >&2
echo "lumnex webgl bench: $(nproc) cores" >&2
exec node "$root/web/bench/webgl.mjs" "$build/web" "$@"
