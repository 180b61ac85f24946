#!/usr/bin/env bash
# Usage: bindings/python/tests/run.sh BUILD_DIR
#
# The build matrix's python stage. Builds the lumnex package as a user without network does:
# `python3 -m build --no-isolation` makes the sdist, then the wheel from that sdist (so the sdist
# must build on its own). Installs the wheel into a fresh venv that sees the system's packages
# (NumPy, Pillow, pytest from Debian), runs the tests there against BUILD_DIR's lumnex program,
# and runs the benchmark once (--smoke: its checks), against BUILD_DIR's liblumnex.so. Debian's /usr/bin/python3
# throughout: the python3 first on PATH may be another build, without NumPy or Pillow.
# KEEP_PYTHON_TMP=1 keeps the temporary directory (sdist, wheel, venv, logs) for a look afterwards.
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build_dir=$(cd "$1" && pwd)
package=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
python=/usr/bin/python3
jobs=$(nproc 2>/dev/null || echo 2)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/lumnex-python.XXXXXX")
cleanup() {
  if [[ "${KEEP_PYTHON_TMP:-0}" == 1 ]]; then
    echo "python: kept $tmp"
  else
    rm -rf "$tmp"
  fi
}
trap cleanup EXIT

fail() {
  echo "python: FAIL: $*" >&2
  exit 1
}
step_start=$SECONDS
step() {
  echo "python: $* ($((SECONDS - step_start)) s)"
  step_start=$SECONDS
}
# Logs go to files so a passing run stays short; a failing step shows its log.
run_logged() {
  local log="$1"
  shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 80 "$log" >&2
    fail "command failed: $*"
  fi
}

for file in "$build_dir/cli/lumnex" "$build_dir/src/liblumnex.so"; do
  [[ -e "$file" ]] || fail "no $file: build the release configuration first"
done

# The sdist and the wheel. Ninja, where installed, builds in parallel by itself; make needs this.
CMAKE_BUILD_PARALLEL_LEVEL=$jobs run_logged "$tmp/build.log" \
  "$python" -m build --no-isolation --outdir "$tmp/dist" "$package"
sdist=$(find "$tmp/dist" -name 'lumnex-*.tar.gz')
wheel=$(find "$tmp/dist" -name 'lumnex-*.whl')
[[ -n "$sdist" && -n "$wheel" ]] || fail "no sdist or wheel in $tmp/dist: $(ls "$tmp/dist")"
tar -tzf "$sdist" >"$tmp/sdist.txt"
grep -q '/lumnex-c/src/lumnex.h$' "$tmp/sdist.txt" || fail "the sdist carries no copy of the library"
# The licence travels in both, the repository's own text.
licence="$package/../../LICENSE"
tar -xzOf "$sdist" "$(basename "$sdist" .tar.gz)/LICENSE" | cmp -s - "$licence" || fail "the sdist carries no LICENSE"
"$python" -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); sys.stdout.buffer.write(next(z.read(n) for n in z.namelist() if n.endswith(".dist-info/LICENSE")))' \
  "$wheel" | cmp -s - "$licence" || fail "the wheel carries no LICENSE in its .dist-info"
step "built $(basename "$sdist") and, from it, $(basename "$wheel")"

# A fresh venv, as the README tells a new user; pip finds NumPy among the system's packages.
run_logged "$tmp/venv.log" "$python" -m venv --system-site-packages "$tmp/venv"
run_logged "$tmp/install.log" "$tmp/venv/bin/pip" install --no-index "$wheel"
# From the venv, not from the source tree.
installed=$(cd "$tmp" && "$tmp/venv/bin/python" -c \
  'import sys, lumnex; assert lumnex.__file__.startswith(sys.prefix), lumnex.__file__; print(lumnex.__version__, lumnex.version(), lumnex.__file__)') ||
  fail "the installed wheel does not import in the venv"
step "installed into a fresh venv: lumnex $installed"

# -p no:cacheprovider: no .pytest_cache in the source tree.
(cd "$tmp" && LUMNEX_TOOL="$build_dir/cli/lumnex" LUMNEX_STRICT=1 \
  "$tmp/venv/bin/python" -m pytest -p no:cacheprovider -q "$package/tests") || fail "tests failed"
step "tests passed"

(cd "$tmp" && "$tmp/venv/bin/python" "$package/bench/bench_binding.py" --smoke --library "$build_dir/src/liblumnex.so") ||
  fail "the benchmark failed"
step "benchmark done"
