#!/usr/bin/env bash
# Installs the Debian packages that building and testing Lumnex needs, and only those missing.
# As root it runs apt-get (update once, only when something is missing); as another user it
# succeeds when everything is present and otherwise says what to install.
set -euo pipefail

packages=(
  cmake g++ make pkg-config file   # build and packaging checks
  libgtest-dev libbenchmark-dev    # tests and benchmarks
  libpng-dev zlib1g-dev libgif-dev libwebp-dev # the lumnex program
  clang libclang-rt-14-dev         # fuzzers and the ThreadSanitizer stage
  valgrind                         # leak checks of the program
  parallel freeciv-data            # the README's many-machines recipe, run on a real tree
  python3-dev pybind11-dev python3-skbuild python3-build python3-venv  # the Python binding
  python3-numpy python3-pil python3-pytest mirrormagic-data lbreakout2-data  # its tests, real PNGs; Pillow also for the animation tests
  emscripten                       # the WebAssembly build (stages wasm and browser)
  chromium pngcheck pidgin-themes  # the page's tests in a browser (mirrormagic-data: real PNGs; pngcheck: its downloads; pidgin-themes: real GIFs); the animation tests' viewer check
)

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
