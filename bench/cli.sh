#!/usr/bin/env bash
# Usage: bench/cli.sh [--smoke] [LUMNEX_BINARY]
#
# Whole-process runs, PNG file in and 4x PNG file out, of the lumnex program against Debian's
# xbrzscale 4 (xBRZ, single-threaded) and vips resize ... 4 --kernel nearest (libvips), on
# three inputs: a 32x32 sprite cut from RocksHeroes, the 512x512 RocksHeroes sheet (Debian
# package mirrormagic-data) and that sheet tiled 8x8 (4096x4096, made with vips replicate).
# lumnex runs as a user runs it (all cores) and with -j 1 (one thread, as in a batch of files).
# Outputs go to a fresh folder in /dev/shm, so that the disk plays no part.
#
# Each round runs every command once, the first command rotating from round to round, after
# one warm-up run of each; wall time (the clock around the process) and peak resident memory
# (GNU time's %M) are the medians over the rounds. Printed: one table per input with the
# ratios to xbrzscale and to vips, and the targets (lumnex <= 0.2x xbrzscale's time on the
# sprite, <= 0.3x on the sheet and the tiling, peak memory <= 0.1x xbrzscale's on the tiling,
# and no slower than vips on any).
#
# LUMNEX_BINARY defaults to build/cli/lumnex under the repository. Environment: ROUNDS
# (default 11) for the sprite and the sheet, BIG_ROUNDS (default 5) for the tiling, where one
# xbrzscale run is long and takes gigabytes (docs/performance.md); LUMNEX_BEFORE, another
# lumnex program (say, a build of the previous commit) run in the same rounds, for
# before-and-after figures. Missing packages (xbrzscale, libvips-tools, time, mirrormagic-data)
# are installed with apt-get when run as root. Every output is checked first: 4x the input's
# size, and the same bytes from lumnex on all cores and on one. --smoke runs each command once on
# the sprite and the sheet (not the tiling) and checks it: what CI runs, so that the benchmark
# cannot break unseen; its figures mean nothing.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
smoke=0
if [[ "${1:-}" == --smoke ]]; then
  smoke=1
  shift
fi
lumnex=${1:-$root/build/cli/lumnex}
rounds=${ROUNDS:-11}
big_rounds=${BIG_ROUNDS:-5}
[[ $smoke == 0 ]] || rounds=0 big_rounds=0
sheet_source=/usr/share/games/mirrormagic/graphics/gfx_classic/RocksHeroes.png

fail() {
  echo "cli.sh: $*" >&2
  exit 2
}

case "${1:-}" in
  -h | --help)
    sed -n '2,26s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
    exit 0
    ;;
esac
[[ -x "$lumnex" ]] || fail "no lumnex program at $lumnex (build it: cmake -S . -B build && cmake --build build -j)"
[[ -d /dev/shm && -w /dev/shm ]] || fail "needs a writable /dev/shm for the outputs"

install_missing() {
  local missing=() p status
  for p in xbrzscale libvips-tools time mirrormagic-data; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [[ "$status" == installed ]] || missing+=("$p")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  [[ $(id -u) -eq 0 ]] || fail "missing packages: ${missing[*]} (as root: apt-get install ${missing[*]})"
  echo "cli.sh: installing ${missing[*]}" >&2
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
install_missing

work=$(mktemp -d /dev/shm/lumnex-cli-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/out"

# The inputs, made once per run; vips writes the crop and the tiling as 8-bit RGB PNGs.
cp "$sheet_source" "$work/in/sheet.png"
vips crop "$work/in/sheet.png" "$work/in/sprite.png" 0 0 32 32
[[ $smoke == 1 ]] || vips replicate "$work/in/sheet.png" "$work/in/tiled.png" 8 8

tools=(xbrzscale vips lumnex "lumnex -j 1")
if [[ -n "${LUMNEX_BEFORE:-}" ]]; then
  [[ -x "$LUMNEX_BEFORE" ]] || fail "LUMNEX_BEFORE: no program at $LUMNEX_BEFORE"
  tools+=(before "before -j 1")
fi

# command_for TOOL IN OUT: the command line, as an array in the global "command".
command_for() {
  case "$1" in
    xbrzscale) command=(xbrzscale 4 "$2" "$3") ;;
    vips) command=(vips resize "$2" "$3" 4 --kernel nearest) ;;
    lumnex) command=("$lumnex" --overwrite "$2" "$3") ;;
    "lumnex -j 1") command=("$lumnex" -j 1 --overwrite "$2" "$3") ;;
    before) command=("$LUMNEX_BEFORE" --overwrite "$2" "$3") ;;
    "before -j 1") command=("$LUMNEX_BEFORE" -j 1 --overwrite "$2" "$3") ;;
  esac
}

# run_once TOOL IN OUT: prints "WALL_MS PEAK_KIB" of one run.
run_once() {
  command_for "$@"
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$work/time.txt" "${command[@]}" >/dev/null 2>"$work/errors.txt" ||
    fail "failed: ${command[*]}: $(tail -n 3 "$work/errors.txt" "$work/time.txt")"
  end=$(date +%s%N)
  echo "$(((end - start) / 1000)) $(tail -n 1 "$work/time.txt")"
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# bench INPUT ROUNDS TIME_TARGET: the interleaved runs and the table for one input.
bench() {
  local name=$1 count=$2 time_target=$3
  local input="$work/in/$name.png" n=${#tools[@]} r k i
  local -A walls=() peaks=() sizes=()
  local -a outputs=()
  for ((i = 0; i < n; i++)); do
    outputs[i]="$work/out/$name-$i.png"
    # The warm-up, whose output is checked; a smoke run's only run.
    read -r wall peak < <(run_once "${tools[i]}" "$input" "${outputs[i]}")
    if [[ $smoke == 1 ]]; then
      walls[$i]="$wall"
      peaks[$i]="$peak"
    fi
    local want got
    want=$(($(vipsheader -f width "$input") * 4))x$(($(vipsheader -f height "$input") * 4))
    got=$(vipsheader -f width "${outputs[i]}")x$(vipsheader -f height "${outputs[i]}")
    [[ "$got" == "$want" ]] || fail "${tools[i]} made a $got output of $name, not $want"
  done
  # The program's bytes depend on the input and the options alone, not on the threads.
  cmp -s "${outputs[2]}" "${outputs[3]}" || fail "lumnex and lumnex -j 1 wrote different files for $name"
  for ((r = 0; r < count; r++)); do
    for ((k = 0; k < n; k++)); do
      i=$(((k + r) % n))
      read -r wall peak < <(run_once "${tools[i]}" "$input" "${outputs[i]}")
      walls[$i]+="$wall "
      peaks[$i]+="$peak "
    done
  done
  local -a wall_ms=() peak_mb=()
  for ((i = 0; i < n; i++)); do
    wall_ms[i]=$(tr ' ' '\n' <<<"${walls[$i]}" | grep . | median | awk '{ printf "%.1f", $1 / 1000 }')
    peak_mb[i]=$(tr ' ' '\n' <<<"${peaks[$i]}" | grep . | median | awk '{ printf "%.1f", $1 / 1024 }')
    sizes[$i]=$(stat -c %s "${outputs[i]}")
  done
  local size
  size=$(vipsheader -f width "$input")x$(vipsheader -f height "$input")
  echo
  if [[ $smoke == 1 ]]; then
    echo "$name ($size, smoke: one unwarmed run each, outputs checked; not a measurement)"
  else
    echo "$name ($size, $count rounds): median wall time and peak memory"
  fi
  printf '| %-12s | %10s | %8s | %8s | %9s | %8s | %12s |\n' tool "wall ms" "÷ xbrz" "÷ vips" "peak MB" "÷ xbrz" "output bytes"
  printf '|%s|%s|%s|%s|%s|%s|%s|\n' -------------- ------------ ---------- ---------- ----------- ---------- --------------
  for ((i = 0; i < n; i++)); do
    awk -v t="${tools[i]}" -v w="${wall_ms[i]}" -v wx="${wall_ms[0]}" -v wv="${wall_ms[1]}" \
      -v m="${peak_mb[i]}" -v mx="${peak_mb[0]}" -v s="${sizes[$i]}" 'BEGIN {
        printf "| %-12s | %10.1f | %8.3f | %8.3f | %9.1f | %8.3f | %12d |\n", t, w, w / wx, w / wv, m, m / mx, s }'
  done
  # The targets, for lumnex as users run it (row 2).
  awk -v w="${wall_ms[2]}" -v wx="${wall_ms[0]}" -v wv="${wall_ms[1]}" -v m="${peak_mb[2]}" \
    -v mx="${peak_mb[0]}" -v target="$time_target" -v big="$([[ $name == tiled ]] && echo 1 || echo 0)" 'BEGIN {
      printf "targets: time %.3fx xbrzscale (<= %s: %s), %.3fx vips (<= 1: %s)", w / wx, target,
        (w / wx <= target) ? "met" : "MISSED", w / wv, (w <= wv) ? "met" : "MISSED"
      if (big) printf ", memory %.3fx xbrzscale (<= 0.1: %s)", m / mx, (m / mx <= 0.1) ? "met" : "MISSED"
      printf "\n" }'
}

echo "lumnex: $lumnex ($("$lumnex" --version))"
[[ -z "${LUMNEX_BEFORE:-}" ]] || echo "before: $LUMNEX_BEFORE ($("$LUMNEX_BEFORE" --version))"
echo "xbrzscale $(dpkg-query -W -f='${Version}' xbrzscale), $(vips --version | head -n 1)"
echo "$(nproc) cores; $(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'); load average $(cut -d' ' -f1-3 /proc/loadavg)"
bench sprite "$rounds" 0.2
bench sheet "$rounds" 0.3
[[ $smoke == 1 ]] || bench tiled "$big_rounds" 0.3
