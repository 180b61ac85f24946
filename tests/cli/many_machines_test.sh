#!/usr/bin/env bash
# Usage: many_machines_test.sh LUMNEX docs/cli.md
#
# The "Many machines" recipes of docs/cli.md, run as printed on the tree of Debian's freeciv-data,
# with only their settings (DATA, OUT, HOSTS, N) given values for this machine: GNU parallel
# with four job slots here, the Slurm script once for each task of a three-task array, and the
# make rules. The lumnex that the recipes find on PATH is the program under test with -v, each
# process logging to a file of its own, so that the test can see that every file of the list
# is done exactly once; every output must be byte for byte what one lumnex process makes of
# the whole list. Exit 77 (skipped) when freeciv-data or GNU parallel is missing, except in CI,
# where scripts/setup.sh installs them and their absence is a failure.
set -euo pipefail

lumnex=$(realpath "$1")
guide=$(realpath "$2")
data=/usr/share/games/freeciv

skip() {
  echo "many_machines_test: $*"
  if [[ -n "${CI:-}" ]]; then exit 1; fi
  exit 77
}
fail() {
  echo "many_machines_test: FAIL: $*"
  exit 1
}
[[ -d $data ]] || skip "freeciv-data is not installed (scripts/setup.sh installs it)"
command -v parallel >/dev/null || skip "GNU parallel is not installed (scripts/setup.sh installs it)"
command -v make >/dev/null || skip "make is not installed"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The fenced block after the line "<!-- recipe: NAME -->" in the guide.
recipe() {
  awk -v marker="<!-- recipe: $1 -->" '
    $0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$guide"
}

# The recipe with its settings given values: set NAME=VALUE... < recipe
settings() {
  local script
  script=$(cat)
  for setting in "$@"; do
    local name=${setting%%=*}
    grep -q "^$name=" <<<"$script" || fail "the recipe has no line $name=..."
    script=$(sed "s|^$name=[^ ]*|$setting|" <<<"$script")
  done
  printf '%s\n' "$script"
}

mkdir "$work/bin"
cat >"$work/bin/lumnex" <<EOF
#!/bin/sh
exec "$lumnex" -v "\$@" 2>>"$work/logs/\$\$.log"
EOF
chmod +x "$work/bin/lumnex"
export PATH="$work/bin:$PATH"

fresh_logs() {
  rm -rf "$work/logs"
  mkdir "$work/logs"
}
# The inputs the logged runs did, one line each, sorted.
done_inputs() {
  cat "$work"/logs/*.log 2>/dev/null | grep ' -> ' | sed 's/ -> .*//' | sort || true
}
show_logs() {
  grep -hv ' -> ' "$work"/logs/*.log 2>/dev/null | head -20 || true
}

# One process, the whole list: the reference.
(cd "$data" && find . -name '*.png' | sort) >"$work/list"
files=$(wc -l <"$work/list")
(cd "$data" && "$lumnex" -q --files-from "$work/list" -o "$work/single") ||
  fail "the single-process run failed"
echo "many_machines_test: $files files in $data"

# GNU parallel, four slices on four local job slots.
fresh_logs
recipe parallel | settings "DATA=$data" "OUT=$work/parallel" "HOSTS=4/:" "N=4" >"$work/parallel.sh"
bash "$work/parallel.sh" || { show_logs; fail "the parallel recipe failed"; }
done_inputs >"$work/done"
duplicates=$(uniq -d "$work/done")
[[ -z $duplicates ]] || fail "done more than once: $(head -3 <<<"$duplicates")"
diff -q <(sort "$work/list") "$work/done" >/dev/null ||
  fail "$(wc -l <"$work/done") of $files files done: $(diff <(sort "$work/list") "$work/done" | head -5)"
diff -r "$work/single" "$work/parallel" >/dev/null ||
  fail "the parallel outputs differ from one process's: $(diff -rq "$work/single" "$work/parallel" | head -3)"
# Run again, it only skips.
fresh_logs
bash "$work/parallel.sh" || { show_logs; fail "the parallel recipe failed when run again"; }
[[ -z $(done_inputs) ]] || fail "a second run made outputs again"
echo "many_machines_test: parallel recipe: each file once, the same bytes; run again, nothing remade"

# The Slurm script, for each of three array tasks, on one folder of the tree.
fresh_logs
mkdir "$work/slurm"
(cd "$data/buildings" && find . -name '*.png' | sort) >"$work/slurm.list"
recipe slurm | settings "DATA=$data/buildings" "OUT=$work/slurm" >"$work/slurm.sh"
for task in 1 2 3; do
  SLURM_ARRAY_TASK_ID=$task SLURM_ARRAY_TASK_COUNT=3 bash "$work/slurm.sh" ||
    { show_logs; fail "the Slurm script failed for task $task"; }
done
done_inputs >"$work/done"
diff -q <(sort "$work/slurm.list") "$work/done" >/dev/null || fail "the Slurm tasks did not do each file once"
diff -r "$work/single/buildings" "$work/slurm" >/dev/null || fail "the Slurm outputs differ from one process's"
echo "many_machines_test: Slurm script: each file once, the same bytes"

# The make rules, on another folder; made again, nothing is remade.
fresh_logs
recipe make >"$work/x4.mk"
make -s -f "$work/x4.mk" -j4 DATA="$data/misc" OUT="$work/make" >/dev/null ||
  { show_logs; fail "the make rules failed"; }
[[ $(done_inputs | wc -l) == $(find "$data/misc" -name '*.png' | wc -l) ]] || fail "make did not make each file once"
diff -r "$work/single/misc" "$work/make" >/dev/null || fail "the make outputs differ from one process's"
fresh_logs
make -s -f "$work/x4.mk" -j4 DATA="$data/misc" OUT="$work/make" >/dev/null
[[ -z $(done_inputs) ]] || fail "make remade outputs whose inputs had not changed"
echo "many_machines_test: make rules: each file once, the same bytes; nothing remade when nothing changed"
