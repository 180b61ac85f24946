#!/usr/bin/env bash
# Usage: bench/best_vs_optipng.sh [--smoke] [LUMNEX_BINARY] [OUT_TSV]
#
# --compression best against optipng -o2 of the default output, file by file, on real stills:
# freeciv's trident and amplio2 tilesets (freeciv-data), lbreakout2's graphics (lbreakout2-data)
# and mirrormagic's (mirrormagic-data). For each file: the default output, optipng -o2 of a copy
# of it, and best's output; best's pixels are checked against the default's (Pillow) before
# anything is counted. Printed: the number of files, those where best is larger than optipng,
# the worst ratio best / optipng with its file, the totals, and the total time of best against
# optipng's (each run alone, one after another, wall time of the whole process). OUT_TSV
# (default bench-best-vs-optipng.tsv) gets one line a file: path, default, optipng and best
# bytes, optipng and best seconds. lumnex runs with its default threads; optipng has one.
# Needs optipng and python3-pil. --smoke takes the three smallest files only, checked the same
# way: what CI runs, so that the script does not break unseen; not a measurement.
set -euo pipefail

smoke=0
if [[ "${1:-}" == --smoke ]]; then
  smoke=1
  shift
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
lumnex=${1:-$root/build/cli/lumnex}
table=${2:-bench-best-vs-optipng.tsv}
[[ -x "$lumnex" ]] || { echo "best_vs_optipng.sh: no lumnex program at $lumnex" >&2; exit 2; }
command -v optipng >/dev/null || { echo "best_vs_optipng.sh: needs optipng (apt-get install optipng)" >&2; exit 2; }

work=$(mktemp -d /dev/shm/lumnex-best-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
find /usr/share/games/freeciv/trident /usr/share/games/freeciv/amplio2 /usr/share/games/lbreakout2 \
  /usr/share/games/mirrormagic -name '*.png' 2>/dev/null | sort > "$work/list" || true
if [[ $smoke == 1 ]]; then
  while IFS= read -r f; do printf '%s\t%s\n' "$(stat -c %s "$f")" "$f"; done < "$work/list" |
    sort -n | head -n 3 | cut -f2 > "$work/smallest"
  mv "$work/smallest" "$work/list"
fi
[[ -s "$work/list" ]] || { echo "best_vs_optipng.sh: none of the image sets is installed" >&2; exit 2; }

seconds() { # command...: runs it, prints its wall time in seconds
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo "$(((end - start) / 1000))" | awk '{ printf "%.6f", $1 / 1e6 }'
}

: > "$table"
while IFS= read -r input; do
  "$lumnex" -q --overwrite "$input" "$work/default.png" || continue # not a still this program reads
  cp "$work/default.png" "$work/optipng.png"
  optipng_s=$(seconds optipng -quiet -o2 "$work/optipng.png")
  best_s=$(seconds "$lumnex" -q --overwrite --compression best "$input" "$work/best.png")
  /usr/bin/python3 -c '
import sys
from PIL import Image
a, b = (Image.open(p).convert("RGBA").tobytes() for p in sys.argv[1:])
sys.exit(0 if a == b else 1)' "$work/default.png" "$work/best.png" ||
    { echo "best_vs_optipng.sh: best changed the pixels of $input" >&2; exit 1; }
  printf '%s\t%d\t%d\t%d\t%s\t%s\n' "$input" "$(stat -c %s "$work/default.png")" \
    "$(stat -c %s "$work/optipng.png")" "$(stat -c %s "$work/best.png")" "$optipng_s" "$best_s" >> "$table"
done < "$work/list"

awk -F'\t' '
  { n++; d += $2; o += $3; b += $4; to += $5; tb += $6; r = $4 / $3
    if ($4 > $3) larger++
    if (r > worst) { worst = r; file = $1 } }
  END {
    printf "%d files; best larger than optipng -o2 on %d; worst best/optipng %.4f (%s)\n", n, larger, worst, file
    printf "bytes: default %d, optipng %d, best %d (%.3fx optipng)\n", d, o, b, b / o
    printf "time: optipng %.1f s, best %.1f s (%.3fx)\n", to, tb, tb / to }' "$table"
