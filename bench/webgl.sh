#!/usr/bin/env bash
# Usage: bash bench/webgl.sh [--smoke] [ROUNDS]
#
# lumnex/webgl's frame times in headless Chromium, beside the CPU module on the same frames in
# the same page (web/bench/webgl.mjs): a 256x224 game frame and a 1024x1024 sheet through render
# and through magnify with its read-back, each path's output checked against the CPU module's
# first. WebGL2 runs on SwiftShader, on the CPU's cores: the figures are no GPU's. --smoke runs
# the checks and each measurement once, on smaller frames: so that the benchmark cannot break
# unseen; its figures mean nothing.
#
# Builds the package in ${LUMNEX_BENCH_BUILD:-build-bench-web}/, or takes it built: LUMNEX_WEB_OUT,
# the OUTDIR of scripts/build_web.sh.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${LUMNEX_BENCH_BUILD:-$root/build-bench-web}
web=${LUMNEX_WEB_OUT:-$build/web}

bash "$root/scripts/setup.sh" >&2
[[ -n "${LUMNEX_WEB_OUT:-}" ]] || LUMNEX_WEB_BUILD="$build/web-build" bash "$root/scripts/build_web.sh" "$web" >&2
echo "lumnex webgl bench: $(nproc) cores" >&2
exec node "$root/web/bench/webgl.mjs" "$web" "$@"
