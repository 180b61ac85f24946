#!/usr/bin/env bash
# Usage: tests/install/run.sh BUILD_DIR
#
# Installs a finished build into a temporary prefix and checks it the way an embedder sees it:
# the files and links in place, liblumnex.so exporting exactly the public API and the three
# globals under its SONAME, and the C and C++ programs of this directory built against the
# installed copy - through find_package(Lumnex) and through pkg-config, each against the static
# and the shared library, plus a C-only CMake project linking either - and run; then the same programs in a
# parent project that builds Lumnex with add_subdirectory. Every program includes the headers as
# <lumnex/...>, and one has a common.h of its own on its include path.
# KEEP_INSTALL_TMP=1 keeps the temporary directory for a look afterwards.
set -euo pipefail

if [[ $# -ne 1 ]]; then
  echo "usage: $0 BUILD_DIR" >&2
  exit 2
fi
build_dir=$(cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/lumnex-install.XXXXXX")
cleanup() {
  if [[ "${KEEP_INSTALL_TMP:-0}" == 1 ]]; then
    echo "install: kept $tmp"
  else
    rm -rf "$tmp"
  fi
}
trap cleanup EXIT

fail() {
  echo "install: FAIL: $*" >&2
  exit 1
}
step() {
  echo "install: $*"
}

prefix="$tmp/prefix"
# Logs go to files so a passing run stays short; a failing step shows its log.
run_logged() {
  local log="$1"
  shift
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    fail "command failed: $*"
  fi
}

run_logged "$tmp/install.log" cmake --install "$build_dir" --prefix "$prefix"

# --- The files -------------------------------------------------------------------------------
pc_file=$(find "$prefix" -name lumnex.pc -path '*/pkgconfig/*' | head -n 1)
[[ -n "$pc_file" ]] || fail "no lumnex.pc under $prefix"
libdir=$(dirname "$(dirname "$pc_file")")
incdir="$prefix/include/lumnex"

headers=$(cd "$incdir" && printf '%s ' *)
[[ "$headers" == "common.h hq4x.h lumnex.h " ]] || fail "headers in $incdir: $headers"

header_version() {
  sed -nE "s/^#define LUMNEX_VERSION_$1 ([0-9]+).*/\\1/p" "$incdir/lumnex.h"
}
major=$(header_version MAJOR)
version="$major.$(header_version MINOR).$(header_version PATCH)"
[[ -n "$major" ]] || fail "no version in $incdir/lumnex.h"

[[ -f "$libdir/liblumnex.a" ]] || fail "no liblumnex.a in $libdir"
[[ -f "$libdir/liblumnex.so.$version" && ! -L "$libdir/liblumnex.so.$version" ]] ||
  fail "no liblumnex.so.$version in $libdir"
[[ "$(readlink "$libdir/liblumnex.so.$major")" == "liblumnex.so.$version" ]] ||
  fail "liblumnex.so.$major does not point at liblumnex.so.$version"
[[ "$(readlink "$libdir/liblumnex.so")" == "liblumnex.so.$major" ]] ||
  fail "liblumnex.so does not point at liblumnex.so.$major"
for f in LumnexConfig.cmake LumnexConfigVersion.cmake LumnexTargets.cmake; do
  [[ -f "$libdir/cmake/Lumnex/$f" ]] || fail "no $f in $libdir/cmake/Lumnex"
done
licence="$prefix/share/doc/lumnex/LICENSE"
[[ -f "$licence" ]] && cmp -s "$licence" "$here/../../LICENSE" || fail "no copy of LICENSE at $licence"
# Into a prefix of one's own the loader's cache is left alone, and the install says what to do.
grep -q "Not running ldconfig: programs find liblumnex.so.$major in $libdir through an rpath" "$tmp/install.log" ||
  fail "the install into $prefix does not say how programs find liblumnex.so.$major"
step "files in place (Lumnex $version, libdir ${libdir#"$prefix"/})"

# The GIMP plug-in, when the build has it: in GIMP's plug-in tree under the prefix, standing
# alone (the library linked in), since GIMP starts it from there with no library path.
if grep -q '^LUMNEX_GIMP_PLUGIN_DIR:' "$build_dir/CMakeCache.txt" && [[ -d "$build_dir/plugins/gimp" ]]; then
  plugin="$prefix/$(sed -n 's/^LUMNEX_GIMP_PLUGIN_DIR:[A-Z]*=//p' "$build_dir/CMakeCache.txt")/lumnex/lumnex"
  [[ -x "$plugin" ]] || fail "no GIMP plug-in at $plugin"
  ! ldd "$plugin" | grep -q liblumnex || fail "the GIMP plug-in needs liblumnex.so: $(ldd "$plugin" | grep liblumnex)"
  step "GIMP plug-in in place (${plugin#"$prefix"/})"
fi

# --- The shared library's interface ----------------------------------------------------------
so="$libdir/liblumnex.so.$version"
soname=$(readelf -d "$so" | sed -nE 's/.*\(SONAME\).*\[(.*)\].*/\1/p')
[[ "$soname" == "liblumnex.so.$major" ]] || fail "SONAME is '$soname', not liblumnex.so.$major"

# What must be exported: every function declared at the start of a line and every extern object
# of the installed headers (the static inline primitives are file-local and must not appear).
expected=$(
  cat "$incdir"/*.h |
    sed -nE -e '/^(static|typedef|#|extern "C")/d' \
      -e 's/^extern [^(]*[ *]([A-Za-z_][A-Za-z0-9_]*)(\[[^]]*\])?;.*/\1/p' \
      -e 's/^[A-Za-z_][^(=;]*[ *]([A-Za-z_][A-Za-z0-9_]*)\(.*/\1/p' |
    sort -u
)
# The version node of the linker script shows up as an absolute symbol; it is not an export.
exported=$(nm -D --defined-only "$so" | awk '$2 != "A" { sub(/@.*/, "", $3); print $3 }' | sort -u)
if [[ -z "$exported" ]]; then
  # The usual cause: hidden visibility on declarations the linker script lists as global.
  fail "liblumnex.so exports no symbol at all"
fi
if [[ "$exported" != "$expected" ]]; then
  echo "install: liblumnex.so exports (<) against the headers' declarations (>):" >&2
  diff <(echo "$exported") <(echo "$expected") | head -n 40 >&2 || true
  fail "liblumnex.so does not export exactly the public API"
fi
# Every export carries the version node, so a later incompatible node can sit beside it.
unversioned=$(nm -D --defined-only "$so" | awk -v node="@@LUMNEX_$major" '$2 != "A" && index($3, node) == 0 { print $3 }')
[[ -z "$unversioned" ]] || fail "exports without the version node LUMNEX_$major: $unversioned"
# Additive ABI: 1.0's symbols keep the node LUMNEX_1; those added since sit under later nodes.
for symbol in RGBtoYUV YUV1 YUV2 hq4x_32 init_rgb_to_yuv lumnex_dst_size lumnex_magnify lumnex_options_init \
  lumnex_strerror lumnex_version; do
  nm -D --defined-only "$so" | grep -qE " $symbol@@LUMNEX_1\$" || fail "$symbol is not under the version node LUMNEX_1"
done
step "liblumnex.so: SONAME $soname, exports exactly $(echo "$expected" | wc -l) symbols:" \
  "$(echo "$expected" | tr '\n' ' ')"

# --- Programs built through find_package -----------------------------------------------------
needs_shared() {
  readelf -d "$1" | grep -q "(NEEDED).*\[liblumnex\.so\.$major\]"
}
check_program() {
  local program="$1" kind="$2"
  if [[ "$kind" == shared ]]; then
    needs_shared "$program" || fail "$program does not load liblumnex.so.$major"
  else
    ! needs_shared "$program" || fail "$program loads liblumnex.so.$major, not the static copy"
  fi
  "$program" >"$tmp/run.log" 2>&1 || {
    cat "$tmp/run.log" >&2
    fail "$program failed"
  }
}

cm="$tmp/cmake-build"
run_logged "$tmp/cmake-configure.log" cmake -S "$here" -B "$cm" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release
run_logged "$tmp/cmake-build.log" cmake --build "$cm" -j "$jobs"
for program in use_from_c use_from_cpp use_hq4x_from_c; do
  for kind in static shared; do
    check_program "$cm/${program}_${kind}" "$kind"
  done
done
co="$tmp/cmake-c-only"
run_logged "$tmp/c-only-configure.log" cmake -S "$here/c_only" -B "$co" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release
run_logged "$tmp/c-only-build.log" cmake --build "$co" -j "$jobs"
check_program "$co/use_from_c_only_static" static
check_program "$co/use_from_c_only_shared" shared
step "find_package(Lumnex): C and C++ programs, static and shared, and a C-only project: ok"

# --- Programs built through pkg-config -------------------------------------------------------
# PKG_CONFIG_LIBDIR alone: an installed system copy must not be picked up instead.
export PKG_CONFIG_LIBDIR="$libdir/pkgconfig"
unset PKG_CONFIG_PATH
pc_version=$(pkg-config --modversion lumnex)
[[ "$pc_version" == "$version" ]] || fail "pkg-config says version $pc_version, not $version"
pc_libdir=$(pkg-config --variable=libdir lumnex)
[[ "$pc_libdir" -ef "$libdir" ]] || fail "lumnex.pc names libdir $pc_libdir, not $libdir"
read -r -a cflags <<<"$(pkg-config --cflags lumnex)"
read -r -a libs <<<"$(pkg-config --libs lumnex)"
read -r -a static_libs <<<"$(pkg-config --static --libs lumnex)"
cc=${CC:-cc}
cxx=${CXX:-c++}
pc="$tmp/pkg-config-build"
mkdir -p "$pc"
warn=(-Wall -Wextra -Wpedantic -Werror)
# The plain link line picks liblumnex.so; -Bstatic around the --static line proves that
# Libs.private is enough to link liblumnex.a into a C program.
run_logged "$tmp/pc-c-shared.log" "$cc" -std=c99 "${warn[@]}" "${cflags[@]}" \
  "$here/use_from_c.c" -o "$pc/use_from_c_shared" "${libs[@]}" -Wl,-rpath,"$pc_libdir"
run_logged "$tmp/pc-cpp-shared.log" "$cxx" -std=c++17 "${warn[@]}" "${cflags[@]}" \
  "$here/use_from_cpp.cpp" -o "$pc/use_from_cpp_shared" "${libs[@]}" -Wl,-rpath,"$pc_libdir"
run_logged "$tmp/pc-c-static.log" "$cc" -std=c99 "${warn[@]}" "${cflags[@]}" \
  "$here/use_from_c.c" -o "$pc/use_from_c_static" -Wl,-Bstatic "${static_libs[@]}" -Wl,-Bdynamic
run_logged "$tmp/pc-cpp-static.log" "$cxx" -std=c++17 "${warn[@]}" "${cflags[@]}" \
  "$here/use_from_cpp.cpp" -o "$pc/use_from_cpp_static" -Wl,-Bstatic "${static_libs[@]}" \
  -Wl,-Bdynamic
run_logged "$tmp/pc-hq4x-shared.log" "$cc" -std=c99 "${warn[@]}" -I"$here/own_include" "${cflags[@]}" \
  "$here/use_hq4x_from_c.c" -o "$pc/use_hq4x_from_c_shared" "${libs[@]}" -Wl,-rpath,"$pc_libdir"
run_logged "$tmp/pc-hq4x-static.log" "$cc" -std=c99 "${warn[@]}" -I"$here/own_include" "${cflags[@]}" \
  "$here/use_hq4x_from_c.c" -o "$pc/use_hq4x_from_c_static" -Wl,-Bstatic "${static_libs[@]}" \
  -Wl,-Bdynamic
for program in use_from_c use_from_cpp use_hq4x_from_c; do
  for kind in static shared; do
    check_program "$pc/${program}_${kind}" "$kind"
  done
done
step "pkg-config: $(pkg-config --cflags --libs lumnex | sed 's/ *$//') -" \
  "C and C++ programs, static and shared: ok"

# --- Programs in a parent project that builds Lumnex itself ----------------------------------
source_dir=$(cd "$here/../.." && pwd)
sub="$tmp/parent-build"
run_logged "$tmp/parent-configure.log" cmake -S "$here/parent" -B "$sub" \
  -DLUMNEX_SOURCE_DIR="$source_dir" -DCMAKE_BUILD_TYPE=Release -DLUMNEX_BUILD_SHARED=OFF
run_logged "$tmp/parent-build.log" cmake --build "$sub" -j "$jobs"
for program in use_from_c use_from_cpp use_hq4x_from_c; do
  check_program "$sub/$program" static
done
step "add_subdirectory: C and C++ programs: ok"
step "PASS"
