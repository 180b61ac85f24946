#!/usr/bin/env bash
# Usage: scripts/setup.sh [program|all]
#
# Installs the Debian packages that Lumnex needs, and only those missing:
#   program  what building the lumnex program needs (scripts/demo.sh)
#   all      that and what the tests, benchmarks, fuzzers, bindings, the GIMP plug-in and the
#            page need (scripts/run_tests.sh; the default)
# As root it runs apt-get (update once, only when something is missing); as another user it
# succeeds when everything is present and otherwise says what to install.
set -euo pipefail

program_packages=(
  cmake g++ make pkg-config                   # the build
  libpng-dev zlib1g-dev libgif-dev            # PNG, its compression, GIF input
  libdeflate-dev                              # the best compression level
  libwebp-dev                                 # WebP in and out
)
# ISA-L's igzip, the engine of the fast and default levels where Debian has it for x86-64;
# zlib's elsewhere.
if [[ $(dpkg --print-architecture 2>/dev/null) == amd64 ]]; then
  program_packages+=(libisal-dev)
fi
test_packages=(
  file                             # packaging checks
  libgtest-dev libbenchmark-dev    # tests and benchmarks
  xbrzscale libvips-tools time     # the whole-process benchmarks' other tools and GNU time (bench/*.sh, bench/startup.py)
  optipng                          # bench/best_vs_optipng.sh, what the best level is measured against
  clang libclang-rt-14-dev         # fuzzers and the ThreadSanitizer stage
  valgrind                         # leak checks of the program
  netpbm                           # pngtopam and pamtopng: the netpbm inputs and outputs checked against them
  strace                           # the threads the memory budget grants a file, counted
  parallel freeciv-data            # the README's many-machines recipe, run on a real tree
  python3-dev pybind11-dev python3-skbuild python3-build python3-venv  # the Python binding
  python3-numpy python3-pil python3-pytest mirrormagic-data lbreakout2-data  # its tests, real PNGs; Pillow also for the animation tests
  gimp libgimp2.0-dev xvfb xdotool # the GIMP plug-in, its tests in headless GIMP and on a virtual display
  emscripten                       # the WebAssembly build (stages wasm and browser)
  chromium pngcheck pidgin-themes  # the page's tests in a browser (mirrormagic-data: real PNGs; pngcheck: its downloads; pidgin-themes: real GIFs); the animation tests' viewer check
  debhelper dh-python pybuild-plugin-pyproject python3-all-dev python3-setuptools python3-wheel  # the Debian packages (stage deb; debian/control's build-dependencies)
  lintian debootstrap autopkgtest  # their checks, and the clean chroot their autopkgtests run in
)

case "${1:-all}" in
  program) packages=("${program_packages[@]}") ;;
  all) packages=("${program_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: $0 [program|all]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  # dpkg-query fails for unknown packages and prints the state for removed ones.
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  if [[ "$status" != installed ]]; then
    missing+=("$p")
  fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
  echo "setup: all ${#packages[@]} packages present"
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "setup: missing packages: ${missing[*]}" >&2
  echo "setup: install them as root:  apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "setup: done"
