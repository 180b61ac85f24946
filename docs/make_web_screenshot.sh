#!/usr/bin/env bash
# Makes docs/web-page.png: the page (scripts/build_web.sh) in headless Chromium with the project's
# own sample sprite opened (its transparency over the checkerboard), at zoom 4x.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-$root/build-web/screenshot}
bash "$root/scripts/build_web.sh" "$out" >/dev/null
ZOOM=4 node "$root/web/tools/screenshot.mjs" "$out/site" "$root/docs/web-page.png" "$root/assets/sample.png"
