#!/usr/bin/env bash
# Usage: bash scripts/build_web.sh OUTDIR
#
# Builds Lumnex for the web and writes:
#   OUTDIR/lumnex-VERSION.tgz   the npm package lumnex (bindings/js), as `npm pack` makes it
#   OUTDIR/package/             the same package unpacked (what the tests import), with
#                               lib/webgl-tables.js written by src/tools/webgl_tables.cpp
#   OUTDIR/site/                the page (web/), ready for any static host:
#                               cd OUTDIR/site && python3 -m http.server --bind 127.0.0.1
# The WebAssembly module is built twice with emscripten through the project's CMake, in
# ${LUMNEX_WEB_BUILD:-build-web}/: with SIMD128 (lumnex-simd.wasm) and without
# (lumnex-scalar.wasm, for engines that lack it). Installs what is missing: Debian's emscripten
# as root, and the node packages of web/ and bindings/js from their lock files.
set -euo pipefail

if [[ $# -ne 1 || "$1" == -* ]]; then
  sed -n '2,13s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
  [[ "${1:-}" == -h || "${1:-}" == --help ]] && exit 0
  exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
build=${LUMNEX_WEB_BUILD:-$root/build-web}
[[ "$build" == /* ]] || build="$root/$build"
jobs=$(nproc 2>/dev/null || echo 2)

note() { echo "build_web: $*"; }
fail() {
  echo "build_web: $*" >&2
  exit 1
}

# --- what is needed -------------------------------------------------------------------------
apt_missing=()
command -v emcmake >/dev/null || apt_missing+=(emscripten)
command -v npm >/dev/null || apt_missing+=(nodejs npm)
if [[ ${#apt_missing[@]} -gt 0 ]]; then
  [[ $(id -u) -eq 0 ]] || fail "missing: ${apt_missing[*]}; install them as root: apt-get install -y ${apt_missing[*]}"
  note "installing ${apt_missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${apt_missing[@]}" >/dev/null
fi
node_major=$(node -p 'process.versions.node.split(".")[0]')
[[ $node_major -ge 18 ]] || fail "the build needs Node.js 18 or later, not $(node --version)"
# Debian's emscripten finds its JavaScript tools (acorn, ...) in Debian's node folder, which a
# node from elsewhere does not search.
export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs

# npm ci, only when the lock file has changed since the last install.
node_packages() {
  local dir=$1
  if ! cmp -s "$dir/package-lock.json" "$dir/node_modules/.package-lock.json.installed" 2>/dev/null; then
    note "npm ci in ${dir#"$root"/}"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
    cp "$dir/package-lock.json" "$dir/node_modules/.package-lock.json.installed"
  fi
}
node_packages "$root/web"
node_packages "$root/bindings/js"

version=$(sed -nE 's/^#define LUMNEX_VERSION_STRING "([0-9.]+)"$/\1/p' "$root/src/lumnex.h")
[[ -n "$version" ]] || fail "no LUMNEX_VERSION_STRING in src/lumnex.h"

# --- the two WebAssembly modules ------------------------------------------------------------
for kind in simd scalar; do
  dir="$build/wasm-$kind"
  simd=ON
  [[ $kind == simd ]] || simd=OFF
  mkdir -p "$dir"
  note "building lumnex-$kind.wasm in ${dir#"$root"/}"
  if ! { emcmake cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DLUMNEX_WASM_SIMD=$simd \
    -DLUMNEX_WERROR=ON -DLUMNEX_BUILD_TESTS=OFF -DLUMNEX_BUILD_TOOLS=OFF -DLUMNEX_BUILD_SHARED=OFF \
    -DLUMNEX_INSTALL=OFF && cmake --build "$dir" -j "$jobs" --target lumnex_wasm; } >"$dir/build.log" 2>&1; then
    tail -n 60 "$dir/build.log" >&2
    fail "build failed; full log: $dir/build.log"
  fi
done

# --- the npm package ------------------------------------------------------------------------
package="$out/package"
rm -rf "$package"
mkdir -p "$package/lib"
cp "$root/bindings/js/package.json" "$root/bindings/js/README.md" "$root/LICENSE" "$package/"
cp "$root"/bindings/js/lib/*.js "$root"/bindings/js/lib/*.d.ts "$package/lib/"
# The WebGL magnifier's tables, written from the library's own by a host program.
mkdir -p "$build/host"
c++ -std=c++17 -O1 -o "$build/host/webgl_tables" "$root/src/tools/webgl_tables.cpp"
"$build/host/webgl_tables" >"$package/lib/webgl-tables.js"
# The factors, from their one list (LUMNEX_FACTORS in src/lumnex.h): the package's values and
# its type of them.
factors=$(sed -nE 's/^ *LUMNEX_FACTOR\(([0-9]+), ([a-z]+), ([0-9]+)\).*$/\1 \2 \3/p' "$root/src/lumnex.h")
[[ -n "$factors" ]] || fail "no LUMNEX_FACTORS in src/lumnex.h"
{
  echo "// factors.js: the factors, each with how it is made, from LUMNEX_FACTORS in src/lumnex.h"
  echo "// (written by scripts/build_web.sh; do not edit)."
  echo "export const FACTORS = ["
  while read -r factor how from; do
    echo "  { factor: $factor, how: '$how', from: $from },"
  done <<<"$factors"
  echo "];"
} >"$package/lib/factors.js"
{
  echo "// factors.d.ts: the type of factors.js (written by scripts/build_web.sh; do not edit)."
  echo "export type Factor = $(awk '{ printf "%s%s", (NR > 1 ? " | " : ""), $1 }' <<<"$factors");"
  echo "export declare const FACTORS: readonly { factor: Factor; how: 'magnified' | 'averaged'; from: number }[];"
} >"$package/lib/factors.d.ts"
cp "$build/wasm-simd/bindings/js/wasm/lumnex-simd.wasm" \
  "$build/wasm-scalar/bindings/js/wasm/lumnex-scalar.wasm" "$package/lib/"
# The version lives in src/lumnex.h alone.
(cd "$package" && npm pkg set version="$version")
rm -f "$out"/lumnex-*.tgz
(cd "$package" && npm pack --pack-destination "$out" --loglevel=error >/dev/null)
[[ -f "$out/lumnex-$version.tgz" ]] || fail "npm pack did not write $out/lumnex-$version.tgz"

# --- the page -------------------------------------------------------------------------------
site="$out/site"
rm -rf "$site"
mkdir -p "$site"
# The page's code imports lumnex as a browser would (the package's browser entry); the module's
# files go beside the bundles, where the package looks for them.
(cd "$root/web" && node_modules/.bin/esbuild src/app.js src/worker.js src/band_worker.js --bundle --format=esm \
  --target=es2022 --minify --sourcemap --outdir="$site" --log-level=warning \
  --alias:lumnex="$package/lib/browser.js" --alias:lumnex/webgl="$package/lib/webgl.js")
cp "$root/web/index.html" "$root/web/style.css" "$package"/lib/*.wasm "$site/"

wasm_sizes=$(for kind in simd scalar; do
  f="$package/lib/lumnex-$kind.wasm"
  printf '%s %s B (%s B gzipped); ' "lumnex-$kind.wasm" "$(stat -c %s "$f")" "$(gzip -9c "$f" | wc -c)"
done)
note "${wasm_sizes% }"
note "wrote $out/lumnex-$version.tgz ($(stat -c %s "$out/lumnex-$version.tgz") B) and $site/"
