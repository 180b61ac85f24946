#!/usr/bin/env bash
# Makes docs/web-page.png: the page (scripts/build_web.sh) in headless Chromium with a sprite from
# Debian's mirrormagic-data opened (its transparency over the checkerboard), at zoom 1x.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-$root/build-web/screenshot}
bash "$root/scripts/build_web.sh" "$out" >/dev/null
node "$root/web/tools/screenshot.mjs" "$out/site" "$root/docs/web-page.png" \
  /usr/share/games/mirrormagic/graphics/gfx_mirrormagic/icons/icon.png
