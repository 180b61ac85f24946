#!/usr/bin/env bash
# Usage: fuzz/run_smoke.sh [BUILD_DIR]
#
# The CI step for the fuzzers: runs each libFuzzer binary of BUILD_DIR/fuzz (default:
# build-fuzz, configured with clang and -DLUMNEX_BUILD_FUZZ=ON) for a bounded time, starting
# from the generated seed corpus and fuzz/crashers/<target>/, and fails on any finding: a
# crash, a sanitizer report, a failed check, a timeout or running out of memory.
#
#   LUMNEX_FUZZ_SECONDS  seconds per target (default 60)
#
# Each target prints its executions, coverage (cov: edges, ft: features) and corpus size. A
# finding's input is kept in BUILD_DIR/fuzz/findings/<target>/ and printed in base64, so it
# can be reproduced from the log alone: put it in fuzz/crashers/<target>/, where every
# ordinary build replays it as a test.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-fuzz}
seconds=${LUMNEX_FUZZ_SECONDS:-60}
targets=(fuzz_png fuzz_animation fuzz_webp fuzz_netpbm fuzz_magnify)

if [[ ! $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "run_smoke: LUMNEX_FUZZ_SECONDS must be a positive number of seconds, not '$seconds'" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/lumnex-fuzz-smoke-XXXXXX")
trap 'rm -rf "$work"' EXIT

status=0
for target in "${targets[@]}"; do
  binary=$build/fuzz/$target
  seeds=$build/fuzz/seeds/$target
  if [[ ! -x $binary || ! -d $seeds ]]; then
    echo "run_smoke: $binary or its seeds are missing (configure with clang and" \
      "-DLUMNEX_BUILD_FUZZ=ON, and build $build/fuzz)" >&2
    exit 1
  fi
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -print_final_stats=1
    -artifact_prefix="$work/$target/artifacts/")
  case $target in
    fuzz_png) options+=(-dict="$root/fuzz/png.dict") ;;
    fuzz_animation) options+=(-dict="$root/fuzz/animation.dict") ;;
    # The case table's many instances give fuzz_magnify over 100,000 features, and keeping
    # entropic's per-feature frequencies cost three quarters of its time: off, it runs 4x more.
    fuzz_magnify) options+=(-entropic=0) ;;
  esac
  log=$work/$target/log
  echo "run_smoke: $target for $seconds s"
  # New inputs go to the scratch corpus, listed first; the seeds and crashers are only read.
  set +e
  "$binary" "${options[@]}" "$work/$target/corpus" "$seeds" "$root/fuzz/crashers/$target" >"$log" 2>&1
  rc=$?
  set -e
  final=$(grep -E '^#[0-9]+[[:space:]]+(DONE|INITED|pulse|NEW|REDUCE)' "$log" | tail -n 1 || true)
  runs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log" | tail -n 1)
  cov=$(sed -nE 's/.* cov: ([0-9]+) ft: ([0-9]+) corp: ([0-9]+).*/cov \1, ft \2, corpus \3/p' <<<"$final")
  findings=$(find "$work/$target/artifacts" -type f | sort)
  if [[ $rc -ne 0 || -n $findings ]]; then
    status=1
    echo "run_smoke: $target FAILED (exit $rc); the end of its log:" >&2
    tail -n 60 "$log" >&2
    mkdir -p "$build/fuzz/findings/$target"
    for finding in $findings; do
      cp "$finding" "$build/fuzz/findings/$target/"
      echo "run_smoke: finding $(basename "$finding") ($(stat -c %s "$finding") bytes), base64:" >&2
      base64 -w 0 "$finding" | head -c 65536 >&2
      echo >&2
    done
  else
    echo "run_smoke: $target passed: ${runs:-?} executions in $seconds s, ${cov:-coverage not reported}"
  fi
done
exit $status
