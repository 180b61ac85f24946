#!/usr/bin/env bash
# Usage: bench/animation.sh [--smoke] [LUMNEX_BINARY]
#
# Whole-process runs of the lumnex program on a long animation against the same frames as
# stills: what a frame costs in time, and what the whole animation costs in memory against one
# frame. Two animations of 200 frames of 256x256, made with Pillow (python3-pil):
#   changing  every pixel changes in every frame (a checkerboard that slides), so every output
#             frame is stored whole: the worst case;
#   sprite    the bundled 32x32 sample walking over a still background of blocks, so each output
#             frame stores only the rectangle the sprite touched: the usual case;
# for each, its 200 frames as still PNGs, magnified as one batch (lumnex -o DIR ...), and its
# first frame alone as a still; and a 1x1 PNG, whose run is the program's fixed cost. Each runs as a user runs it (all cores: the animation's large
# frames on several cores, the batch's files one a core) and with -j 1 (one thread). Outputs go
# to /dev/shm.
#
# Each round runs every command once, the order rotating from round to round, after one warm-up
# run of each; wall time and peak resident memory (GNU time's %M) are medians over the rounds
# (ROUNDS, default 7). Printed for each animation and thread setting: the time per frame
# ((animation - 1x1) / 200) against the time per still in the batch ((batch - 1x1) / 200); the
# peak memory of the animation, of the one still and of the batch, to set against one magnified
# frame (4 MiB) and the whole magnified animation (800 MiB). Every output is checked first
# (through Pillow): the animation's frames and size, a magnified still for each frame of the
# batch. Then 1000 frames of 64x64 at the best and the default level: the time per frame of each
# and their ratio. --smoke makes 4 frames of 64x64 (4 of the small ones) and runs each case once,
# checked: what CI runs, so that the benchmark cannot break unseen; its figures mean nothing.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
smoke=0
if [[ "${1:-}" == --smoke ]]; then
  smoke=1
  shift
fi
lumnex=${1:-$root/build/cli/lumnex}
rounds=${ROUNDS:-7}
frames=200
side=256
small_frames=1000
[[ $smoke == 0 ]] || rounds=0 frames=4 side=64 small_frames=4

fail() {
  echo "animation.sh: $*" >&2
  exit 2
}

case "${1:-}" in
  -h | --help)
    sed -n '2,26s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
    exit 0
    ;;
esac
[[ -x "$lumnex" ]] || fail "no lumnex program at $lumnex (build it: cmake -S . -B build && cmake --build build -j)"
[[ -x /usr/bin/time ]] || fail "needs GNU time (apt-get install time)"
/usr/bin/python3 -c 'import PIL' 2>/dev/null || fail "needs Debian's python3-pil"

work=$(mktemp -d /dev/shm/lumnex-animation-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$work" "$root/assets/sample.png" "$frames" "$side" "$small_frames" <<'PY'
import os
import sys
from PIL import Image

work, sample, frames, side = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])

def changing(i):
    image = Image.new("RGBA", (side, side))
    image.putdata([(224, 48, 48, 255) if ((x + i) // 4 + (y + 2 * i) // 4) % 2 else (48, 192, 64, 255)
                   for y in range(side) for x in range(side)])
    return image

background = Image.new("RGBA", (side, side))
background.putdata([((x // 16 * 40) % 256, (y // 16 * 60) % 256, 120, 255) for y in range(side) for x in range(side)])
walker = Image.open(sample).convert("RGBA")

def sprite(i):
    image = background.copy()
    image.alpha_composite(walker, ((3 * i) % (side - 32), (7 * i // 5) % (side - 32)))
    return image

for name, make in (("changing", changing), ("sprite", sprite)):
    pictures = [make(i) for i in range(frames)]
    pictures[0].save("%s/%s.png" % (work, name), save_all=True, append_images=pictures[1:], duration=40, loop=0)
    pictures[0].save("%s/%s-still.png" % (work, name))
    os.mkdir("%s/%s-frames" % (work, name))
    for i, picture in enumerate(pictures):
        picture.save("%s/%s-frames/%03d.png" % (work, name, i))
Image.new("RGBA", (1, 1)).save("%s/tiny.png" % work)

# Many small frames for the compression levels: 64x64, changing everywhere.
small = []
for i in range(int(sys.argv[5])):
    image = Image.new("RGBA", (64, 64))
    image.putdata([(224, 48, 48, 255) if ((x + i) // 4 + (y + 2 * i) // 4) % 2 else (48, 192, 64, 255)
                   for y in range(64) for x in range(64)])
    small.append(image)
small[0].save("%s/small.png" % work, save_all=True, append_images=small[1:], duration=40, loop=0)
PY

# run_once CASE THREADS [OPTION...]: prints "WALL_US PEAK_KIB" of one run of a case: an animation or a
# still (a file), a batch (a folder of stills). The output is out/NAME, a file or a folder.
run_once() {
  local input=$1 start end
  local -a args=(--overwrite "${@:3}")
  [[ $2 == all ]] || args+=(-j "$2")
  if [[ -d $input ]]; then
    args+=(-o "$work/out/${input##*/}" "$input"/*.png)
  else
    args+=("$input" "$work/out/${input##*/}")
  fi
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$work/time.txt" "$lumnex" "${args[@]}" >/dev/null 2>"$work/errors.txt" ||
    fail "failed on $input: $(tail -n 3 "$work/errors.txt")"
  end=$(date +%s%N)
  echo "$(((end - start) / 1000)) $(tail -n 1 "$work/time.txt")"
}

# check_outputs CASE...: each case's output, as Pillow reads it, is the magnified input: the same
# frames 4 times the size, and for a folder a magnified still of every file.
check_outputs() {
  /usr/bin/python3 - "$work" "$@" <<'PY' || fail "the outputs above are not the magnified inputs"
import os
import sys
from PIL import Image

work = sys.argv[1]
def frames_and_size(path):
    with Image.open(path) as image:
        return getattr(image, "n_frames", 1), image.size
bad = 0
for case in sys.argv[2:]:
    output = os.path.join(work, "out", os.path.basename(case))
    pairs = ([(os.path.join(case, f), os.path.join(output, f)) for f in sorted(os.listdir(case))]
             if os.path.isdir(case) else [(case, output)])
    for source, magnified in pairs:
        n, (w, h) = frames_and_size(source)
        want = (n, (4 * w, 4 * h))
        got = frames_and_size(magnified) if os.path.exists(magnified) else "no output"
        if got != want:
            print(f"animation.sh: {magnified}: {got}, not {want} frames and size", file=sys.stderr)
            bad += 1
sys.exit(1 if bad else 0)
PY
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "lumnex: $lumnex ($("$lumnex" --version))"
echo "$(nproc) cores; $(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'); load average $(cut -d' ' -f1-3 /proc/loadavg)"
[[ $smoke == 0 ]] || echo "smoke: one unwarmed run of each case, outputs checked; not a measurement"
mkdir -p "$work/out"
echo "$frames frames of ${side}x$side; one magnified frame is $((16 * side * side * 4 / 1048576)) MiB," \
  "the whole magnified animation $((frames * 16 * side * side * 4 / 1048576)) MiB; $rounds rounds"
printf '| %-8s | %-7s | %7s | %9s | %9s | %9s | %9s | %7s | %9s | %9s | %9s |\n' input threads "1x1 ms" "anim ms" \
  "batch ms" "ms/frame" "ms/still" "ratio" "anim MiB" "still MiB" "batch MiB"
for name in changing sprite; do
  for threads in all 1; do
    cases=("$work/$name.png" "$work/$name-frames" "$work/$name-still.png" "$work/tiny.png")
    n=${#cases[@]}
    walls=()
    peaks=()
    for ((i = 0; i < n; i++)); do
      # The warm-up, whose output is checked; a smoke run's only run.
      read -r wall peak < <(run_once "${cases[i]}" "$threads")
      walls[i]=""
      peaks[i]=""
      [[ $smoke == 0 ]] || walls[i]="$wall " peaks[i]="$peak "
    done
    check_outputs "${cases[@]}"
    for ((r = 0; r < rounds; r++)); do
      for ((k = 0; k < n; k++)); do
        i=$(((k + r) % n))
        read -r wall peak < <(run_once "${cases[i]}" "$threads")
        walls[i]+="$wall "
        peaks[i]+="$peak "
      done
    done
    for ((i = 0; i < n; i++)); do
      wall[i]=$(tr ' ' '\n' <<<"${walls[i]}" | grep . | median)
      peak[i]=$(tr ' ' '\n' <<<"${peaks[i]}" | grep . | median)
    done
    awk -v n="$name" -v t="$threads" -v a="${wall[0]}" -v b="${wall[1]}" -v z="${wall[3]}" \
      -v am="${peak[0]}" -v bm="${peak[1]}" -v sm="${peak[2]}" -v f="$frames" 'BEGIN {
        frame = (a - z) / f; still = (b - z) / f
        printf "| %-8s | %-7s | %7.1f | %9.1f | %9.1f | %9.2f | %9.2f | %7.3f | %9.1f | %9.1f | %9.1f |\n",
          n, t, z / 1000, a / 1000, b / 1000, frame / 1000, still / 1000, frame / still, am / 1024, sm / 1024, bm / 1024 }'
  done
done

# The best level against the default on many small frames: the time per frame of each (less the
# 1x1 run), and their ratio.
echo
echo "$small_frames frames of 64x64 (small.png), per frame: the best level against the default; $rounds rounds"
printf '| %-7s | %11s | %11s | %7s |\n' threads "default ms" "best ms" ratio
for threads in all 1; do
  d=() b=() z=()
  # The warm-up, whose output is checked; a smoke run's only run.
  for level in default best; do
    read -r wall _ < <(run_once "$work/small.png" "$threads" --compression "$level")
    check_outputs "$work/small.png"
    if [[ $smoke == 1 ]]; then
      if [[ $level == default ]]; then d+=("$wall"); else b+=("$wall"); fi
    fi
  done
  [[ $smoke == 0 ]] || { read -r wall _ < <(run_once "$work/tiny.png" "$threads"); z+=("$wall"); }
  for ((r = 0; r < rounds; r++)); do
    read -r wall _ < <(run_once "$work/small.png" "$threads" --compression default)
    d+=("$wall")
    read -r wall _ < <(run_once "$work/small.png" "$threads" --compression best)
    b+=("$wall")
    read -r wall _ < <(run_once "$work/tiny.png" "$threads")
    z+=("$wall")
  done
  dm=$(printf '%s\n' "${d[@]}" | median)
  bm=$(printf '%s\n' "${b[@]}" | median)
  zm=$(printf '%s\n' "${z[@]}" | median)
  awk -v t="$threads" -v d="$dm" -v b="$bm" -v z="$zm" -v f="$small_frames" 'BEGIN {
    df = (d - z) / f; bf = (b - z) / f
    printf "| %-7s | %11.3f | %11.3f | %7.1f |\n", t, df / 1000, bf / 1000, (df > 0 ? bf / df : 0) }'
done
