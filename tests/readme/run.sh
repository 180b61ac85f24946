#!/usr/bin/env bash
# Usage: tests/readme/run.sh
#
# The README's first steps in the order a new user takes them, in a scratch copy of the source
# tree (the files git knows, committed or not, as a fresh clone with this work in it): the demo
# command, then the self-check build and run. Nothing a step leaves behind may break the next
# (the demo once cached LUMNEX_BUILD_TESTS=OFF in build/, and the self-check's target was gone).
# The commands are read from the README (the self-check from whichever of README.md and docs/
# holds it), so the test follows the text. A bare -j is given a number, since `make -j` alone
# starts every job at once on a shared machine.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
fail() {
  echo "readme: FAIL: $*" >&2
  exit 1
}

demo=$(grep -m 1 -E '^bash scripts/demo\.sh' "$root/README.md" | sed 's/ *#.*//') ||
  fail "README.md has no 'bash scripts/demo.sh' line"
# The fenced block that builds the self-check's target.
selfcheck_file=$(grep -l -E -- '--target lumnex_tests' "$root/README.md" "$root"/docs/*.md 2>/dev/null | head -n 1) ||
  true
[[ -n "$selfcheck_file" ]] || fail "no self-check block (--target lumnex_tests) in README.md or docs/"
selfcheck=$(awk '/^```/ { if (block ~ /--target lumnex_tests/) { printf "%s", block; exit } block = ""; inside = !inside; next }
                 inside { block = block $0 "\n" }' "$selfcheck_file")
[[ -n "$selfcheck" ]] || fail "cannot read the self-check block of $selfcheck_file"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/lumnex-readme.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
(cd "$root" && git ls-files -z --cached --others --exclude-standard | tar --null -T - --ignore-failed-read -cf - 2>/dev/null) |
  tar -xf - -C "$tmp"

with_jobs() {
  sed -E "s/ -j( |$)/ -j $jobs\\1/g"
}
run_step() {
  local name=$1 commands=$2 start=$SECONDS
  echo "readme: $name: $(echo "$commands" | grep -v '^$' | tr '\n' ';' | sed 's/;$//')"
  if ! (cd "$tmp" && CMAKE_BUILD_PARALLEL_LEVEL=$jobs bash -euo pipefail -c "$(echo "$commands" | with_jobs)") \
    >"$tmp/$name.log" 2>&1; then
    tail -n 40 "$tmp/$name.log" >&2
    fail "the README's $name step failed"
  fi
  echo "readme: $name: ok in $((SECONDS - start)) s"
}

run_step demo "$demo"
[[ -f "$tmp/out/sample-4x.png" ]] || fail "the demo left no out/sample-4x.png"
run_step selfcheck "$selfcheck"
echo "readme: PASS"
