#!/usr/bin/env bash
# Usage: scripts/run_tests.sh [STAGE...]
#
# The build matrix: each stage configures its own build directory under
# ${LUMNEX_BUILD_ROOT:-build-matrix}/, builds what it needs and runs its tests. With no argument
# every stage runs, in this order:
#
#   release   Release build with -Werror (tests, tools, benchmarks, fuzz replays), all of CTest,
#             and the native benchmarks' smoke runs (bench/*.sh and bench/startup.py --smoke:
#             each checks its outputs and runs once, so that none breaks unseen)
#   sanitize  ASan + UBSan (no recovery), -O1 -g, all of CTest
#   tsan      ThreadSanitizer, the tests labelled "threads"
#   native    -O3 -march=native, all of CTest
#   zlib      the program built with zlib as its deflate engine (LUMNEX_DEFLATE=zlib), as it is
#             where ISA-L is missing: the program's, the animation and the hostile-input tests
#   clang     clang Debug (-O0) build with -Wall -Wextra -Wshadow -Werror, all of CTest but
#             valgrind's (which cannot read clang 14's DWARF 5)
#   install   tests/install/run.sh on the release build
#   readme    tests/readme/run.sh: the README's demo, then its self-check build, in a scratch copy
#   python    bindings/python/tests/run.sh on the release build: the Python package built as an
#             sdist and a wheel, installed into a fresh venv, its tests and its benchmark's smoke run
#   fuzz      clang + libFuzzer build of fuzz/ and fuzz/run_smoke.sh
#   wasm      the library built with emscripten (SIMD128): the core, API and self-check suites
#             under node, on the SSE2 (SIMD128) and the scalar path
#   browser   scripts/build_web.sh, then the npm package against the native program (both
#             modules) and the page in headless Chromium (web/test), under node --test, and
#             bench/web.sh --smoke and bench/webgl.sh --smoke
#   deb       tests/deb/run.sh: the Debian packages (debian/) built without their tests, lintian,
#             the autopkgtests in a clean debootstrap chroot, and a purge that leaves nothing
#
# Each stage prints "stage NAME: PASS in N s" (or FAIL); the first failure stops the run with a
# non-zero status. Build logs go to BUILD_DIR/build.log and are shown when a build fails.
set -euo pipefail

all_stages=(release sanitize tsan native zlib clang install readme python fuzz wasm browser deb)

usage() {
  # The comment block at the top of this file, however long it grows.
  awk 'NR == 1 { next } !/^#/ { exit } { sub(/^# ?/, ""); print }' "${BASH_SOURCE[0]}"
}

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build_root=${LUMNEX_BUILD_ROOT:-build-matrix}
# Absolute, so that the scripts a stage calls may change directory.
[[ "$build_root" == /* ]] || build_root="$root/$build_root"
jobs=$(nproc 2>/dev/null || echo 2)

stages=()
for arg in "$@"; do
  case "$arg" in
    -h | --help)
      usage
      exit 0
      ;;
    release | sanitize | tsan | native | zlib | clang | install | readme | python | fuzz | wasm | browser | deb) stages+=("$arg") ;;
    *)
      echo "run_tests: unknown stage '$arg' (stages: ${all_stages[*]})" >&2
      exit 2
      ;;
  esac
done
if [[ ${#stages[@]} -eq 0 ]]; then
  stages=("${all_stages[@]}")
fi

note() {
  echo "run_tests: $*"
}

# configure_and_build DIR [CMAKE ARGS...]: a quiet configure and build; the log on failure.
configure_and_build() {
  local dir="$build_root/$1"
  shift
  mkdir -p "$dir"
  note "building $dir with $jobs jobs"
  if ! { cmake -S "$root" -B "$dir" "$@" && cmake --build "$dir" -j "$jobs"; } \
    >"$dir/build.log" 2>&1; then
    tail -n 100 "$dir/build.log" >&2
    echo "run_tests: build failed; full log: $dir/build.log" >&2
    return 1
  fi
}

# run_ctest DIR [CTEST ARGS...]: the tests, with their summary kept for the end of the run.
run_ctest() {
  local dir="$build_root/$1"
  shift
  # A hang guard, not a timing assertion: sanitized tests are slow, but not this slow.
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 1200 "$@" |
    tee "$dir/ctest.log"
  # pipefail carries ctest's status through tee.
}

# kernel_paths TARGET: the kernel paths (src/kernel_paths.def) that a build for TARGET has, x86_64
# or wasm, one a line.
kernel_paths() {
  sed -n 's/^LUMNEX_KERNEL_PATH(\([a-z0-9_]*\), \(.*\))$/\1 \2/p' "$root/src/kernel_paths.def" |
    awk -v target="$1" '{ for (i = 2; i <= NF; ++i) if ($i == "any" || $i == target) { print $1; break } }'
}

# bench_smoke NAME COMMAND...: a benchmark's smoke run into BUILD_ROOT/bench-NAME.log, shown when
# it fails (Google Benchmark reports a failed check in its output, not in its status).
bench_smoke() {
  local log="$build_root/bench-$1.log"
  note "benchmark smoke run: $1"
  shift
  if ! "$@" >"$log" 2>&1 || grep -q "ERROR OCCURRED" "$log"; then
    tail -n 40 "$log" >&2
    echo "run_tests: the benchmark failed; full log: $log" >&2
    return 1
  fi
}

release_args=(-DCMAKE_BUILD_TYPE=Release -DLUMNEX_WERROR=ON -DLUMNEX_BUILD_BENCH=ON
  -DLUMNEX_BUILD_FUZZ=ON)

stage_release() {
  configure_and_build release "${release_args[@]}"
  run_ctest release
  # The magnifier's own tests once more on each kernel path that LUMNEX_SIMD can force (a path
  # the processor lacks falls back to the best it has).
  local path program
  for path in $(kernel_paths x86_64); do
    for program in tests/core/core_tests tests/api/api_tests; do
      note "$program on the $path path"
      LUMNEX_SIMD=$path "$build_root/release/$program" --gtest_brief=1 >"$build_root/release/simd-$path.log" 2>&1 ||
        { tail -n 60 "$build_root/release/simd-$path.log" >&2; return 1; }
    done
  done
  local lumnex="$build_root/release/cli/lumnex"
  bench_smoke run env LUMNEX_BENCH_BUILD="$build_root/release" bash "$root/bench/run.sh" --smoke
  bench_smoke cli bash "$root/bench/cli.sh" --smoke "$lumnex"
  bench_smoke animation bash "$root/bench/animation.sh" --smoke "$lumnex"
  bench_smoke startup /usr/bin/python3 "$root/bench/startup.py" --smoke "$lumnex"
  bench_smoke best_vs_optipng bash "$root/bench/best_vs_optipng.sh" --smoke "$lumnex" "$build_root/release/bench-best-vs-optipng.tsv"
}

stage_sanitize() {
  local san="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
  # Debug keeps assertions on; -O1 keeps the big case table's compile time and run time sane.
  # The shared library is the same code as the static one, so it is not built twice here.
  configure_and_build sanitize -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
    -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" \
    -DCMAKE_EXE_LINKER_FLAGS="$san" -DCMAKE_SHARED_LINKER_FLAGS="$san" \
    -DLUMNEX_BUILD_SHARED=OFF -DLUMNEX_BUILD_FUZZ=ON
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:check_initialization_order=1:strict_init_order=1} \
    UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
    run_ctest sanitize
}

stage_tsan() {
  local cc=gcc cxx=g++
  if command -v clang >/dev/null && command -v clang++ >/dev/null; then
    cc=clang
    cxx=clang++
  fi
  local san="-fsanitize=thread -fno-omit-frame-pointer"
  configure_and_build tsan -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" \
    -DCMAKE_EXE_LINKER_FLAGS="$san" -DLUMNEX_BUILD_SHARED=OFF
  TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} run_ctest tsan -L threads
}

stage_native() {
  if ! echo 'int main(void) { return 0; }' |
    "${CC:-cc}" -march=native -x c - -o /dev/null >/dev/null 2>&1; then
    note "the C compiler does not take -march=native; skipped"
    return 0
  fi
  configure_and_build native -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="-O3 -march=native" -DCMAKE_CXX_FLAGS="-O3 -march=native" \
    -DLUMNEX_BUILD_SHARED=OFF
  # valgrind cannot run the AVX-512 instructions that -march=native may emit here.
  run_ctest native -LE valgrind
}

stage_zlib() {
  # Only what the deflate engine reaches: the program and the tests that read its output.
  local dir="$build_root/zlib" targets=(lumnex_cli lumnex_sample_png lumnex_cli_tests lumnex_imageio_tests lumnex_png_fixtures
    lumnex_animation_tests lumnex_animation_fixtures lumnex_hostile_tests lumnex_valgrind_tests)
  mkdir -p "$dir"
  note "building $dir with $jobs jobs"
  if ! { cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DLUMNEX_WERROR=ON -DLUMNEX_DEFLATE=zlib \
    -DLUMNEX_BUILD_SHARED=OFF && cmake --build "$dir" -j "$jobs" --target "${targets[@]}"; } \
    >"$dir/build.log" 2>&1; then
    tail -n 100 "$dir/build.log" >&2
    echo "run_tests: build failed; full log: $dir/build.log" >&2
    return 1
  fi
  grep -q "compressed with deflate_zlib_levels.cpp" "$dir/build.log" ||
    { echo "run_tests: the zlib stage did not build the zlib engine" >&2; return 1; }
  local sub
  for sub in cli imageio anim hostile; do
    run_ctest "zlib/tests/$sub"
  done
}

stage_clang() {
  if ! command -v clang >/dev/null || ! command -v clang++ >/dev/null; then
    echo "run_tests: the clang stage needs clang (scripts/setup.sh installs it)" >&2
    return 1
  fi
  # Debug at -O0 also shows what an unoptimised build emits out of line (build_rules tests).
  local warnings="-Wall -Wextra -Wshadow -Werror"
  configure_and_build clang -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS="$warnings" -DCMAKE_CXX_FLAGS="$warnings" \
    -DLUMNEX_WERROR=ON -DLUMNEX_BUILD_SHARED=OFF
  run_ctest clang -LE valgrind
}

stage_install() {
  # Up to date after the release stage; built here when the stage runs alone.
  configure_and_build release "${release_args[@]}"
  bash "$root/tests/install/run.sh" "$build_root/release"
}

stage_readme() {
  JOBS=$jobs bash "$root/tests/readme/run.sh"
}

stage_python() {
  # Up to date after the release stage; built here when the stage runs alone.
  configure_and_build release "${release_args[@]}"
  bash "$root/bindings/python/tests/run.sh" "$build_root/release"
}

stage_fuzz() {
  if ! command -v clang >/dev/null || ! command -v clang++ >/dev/null; then
    echo "run_tests: the fuzz stage needs clang (scripts/setup.sh installs it)" >&2
    return 1
  fi
  local dir="$build_root/fuzz"
  # Only fuzz/ and what it links: the Makefile generator builds one directory's targets.
  mkdir -p "$dir"
  note "building $dir/fuzz with $jobs jobs"
  if ! { cmake -S "$root" -B "$dir" -G "Unix Makefiles" -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMNEX_BUILD_FUZZ=ON \
    -DLUMNEX_BUILD_SHARED=OFF && make -C "$dir/fuzz" -j "$jobs"; } >"$dir/build.log" 2>&1; then
    tail -n 100 "$dir/build.log" >&2
    echo "run_tests: build failed; full log: $dir/build.log" >&2
    return 1
  fi
  bash fuzz/run_smoke.sh "$dir"
}

stage_wasm() {
  # Debian's emscripten finds its JavaScript tools in Debian's node folder.
  export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs
  local dir="$build_root/wasm" gtest="$build_root/wasm/googletest"
  mkdir -p "$dir"
  if [[ ! -f "$gtest/prefix/lib/libgtest.a" ]]; then
    note "building googletest from /usr/src/googletest with emscripten"
    if ! { emcmake cmake -S /usr/src/googletest -B "$gtest/build" -DCMAKE_BUILD_TYPE=Release \
      -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=ON -DCMAKE_INSTALL_PREFIX="$gtest/prefix" &&
      cmake --build "$gtest/build" -j "$jobs" && cmake --install "$gtest/build"; } >"$dir/gtest.log" 2>&1; then
      tail -n 60 "$dir/gtest.log" >&2
      return 1
    fi
  fi
  # Without pthreads, as the package's module; one file each (Node 20's fetch cannot load a
  # .wasm beside the .js in emscripten 3.1.6); getenv sees the environment (node_environment.js).
  # The tests are discovered when ctest runs, not by running node at build time.
  local programs=(tests/core/core_tests tests/api/api_tests tests/kernels/kernel_tests
    selfcheck/lumnex_tests tests/header_compile/header_compile)
  mkdir -p "$dir/suites"
  note "building $dir/suites with $jobs jobs"
  if ! { emcmake cmake -S "$root" -B "$dir/suites" -DCMAKE_BUILD_TYPE=Release -DLUMNEX_WERROR=ON \
    -DLUMNEX_WASM_SIMD=ON -DLUMNEX_BUILD_TOOLS=OFF -DLUMNEX_BUILD_SHARED=OFF -DLUMNEX_INSTALL=OFF \
    -DCMAKE_FIND_ROOT_PATH="$gtest/prefix" -DGTest_DIR="$gtest/prefix/lib/cmake/GTest" \
    -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST \
    -DCMAKE_EXE_LINKER_FLAGS="-sSINGLE_FILE=1 -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=128MB -sMAXIMUM_MEMORY=4GB --pre-js $root/bindings/js/wasm/node_environment.js" &&
    cmake --build "$dir/suites" -j "$jobs" --target "${programs[@]##*/}"; } >"$dir/build.log" 2>&1; then
    tail -n 100 "$dir/build.log" >&2
    echo "run_tests: build failed; full log: $dir/build.log" >&2
    return 1
  fi
  local path program log
  for path in $(kernel_paths wasm); do
    for program in "${programs[@]}"; do
      log="$dir/${program##*/}-$path.log"
      note "$program.js under node on the $path path"
      LUMNEX_SIMD=$path node "$dir/suites/$program.js" --gtest_brief=1 --gtest_color=no >"$log" 2>&1 ||
        { tail -n 60 "$log" >&2; return 1; }
      grep -E '^\[  (PASSED  |SKIPPED )\]' "$log" || true
    done
  done
}

stage_browser() {
  # The native program and the PNG fixture writer: up to date after the release stage.
  configure_and_build release "${release_args[@]}"
  local out="$build_root/browser"
  LUMNEX_WEB_BUILD="$build_root/browser-build" bash "$root/scripts/build_web.sh" "$out"
  LUMNEX_WEB_OUT="$out" LUMNEX_PACKAGE="$out/package" LUMNEX_PROGRAM="$build_root/release/cli/lumnex" \
    LUMNEX_PNG_FIXTURES="$build_root/release/tests/cli/lumnex_png_fixtures" \
    LUMNEX_ANIMATION_FIXTURES="$build_root/release/tests/anim/lumnex_animation_fixtures" \
    LUMNEX_PATTERN_SHEET="$build_root/release/tests/core/lumnex_pattern_sheet" \
    node --test "$root"/bindings/js/test/*.test.mjs "$root"/web/test/*.test.mjs 2>&1 |
    tee "$out/test.log"
  bench_smoke web env LUMNEX_BENCH_BUILD="$build_root/bench-web" LUMNEX_NATIVE_BUILD="$build_root/release" \
    LUMNEX_WEB_OUT="$out" bash "$root/bench/web.sh" --smoke
  bench_smoke webgl env LUMNEX_WEB_OUT="$out" bash "$root/bench/webgl.sh" --smoke
}

stage_deb() {
  JOBS=$jobs bash "$root/tests/deb/run.sh" "$build_root/deb"
}

# The same set-up as the demo: installs what is missing as root, or says what to install.
bash "$root/scripts/setup.sh" all
note "stages: ${stages[*]}; build root: $build_root; $jobs cores"
note "$(cmake --version | head -n 1); $(c++ --version | head -n 1)"

summary=()
for stage in "${stages[@]}"; do
  echo
  echo "=== stage $stage ==="
  log="$build_root/$stage/ctest.log"
  rm -f "$log"
  start=$SECONDS
  set +e
  (
    set -e
    "stage_$stage"
  )
  rc=$?
  set -e
  elapsed=$((SECONDS - start))
  result=PASS
  [[ $rc -eq 0 ]] || result=FAIL
  line="stage $stage: $result in $elapsed s"
  # Keep each stage's CTest verdict for the closing summary.
  if [[ -f "$log" ]]; then
    verdict=$(grep -E 'tests passed|tests failed' "$log" | tail -n 1 || true)
    [[ -z "$verdict" ]] || line="$line ($verdict)"
  fi
  echo "$line"
  summary+=("$line")
  if [[ $rc -ne 0 ]]; then
    break
  fi
done

echo
echo "=== summary ==="
printf '%s\n' "${summary[@]}"
[[ $rc -eq 0 ]]
