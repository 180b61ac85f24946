#!/usr/bin/env bash
# Usage: tests/gimp/gimp_install_test.sh
#
# The GIMP plug-in's two installs as plugins/gimp/README.md prints them, one after the other in
# one build tree, in a scratch copy of the source tree (the files git knows, committed or not)
# with a home folder of its own: first the install for one user's GIMP, then the system install
# with the README's --prefix /usr replaced by a prefix of the test's (and no sudo). Each must
# leave the plug-in where it says and change nothing of the other: a per-user step that once
# cached its folder in the build tree sent the later install there, and no plug-in went under
# the prefix. Then headless GIMP must find the plug-in's procedure in the user's folder, and in
# the prefix's folder given as its plug-in path. Exits 77 (skipped, one line saying why) where
# GIMP, gimptool-2.0 (libgimp2.0-dev) or git is missing.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
readme="$root/plugins/gimp/README.md"
jobs=${JOBS:-4}
fail() {
  echo "gimp_install: FAIL: $*" >&2
  exit 1
}
for tool in gimp-console-2.10 gimptool-2.0 git pkg-config; do
  command -v "$tool" >/dev/null || { echo "skipped: needs $tool (Debian's gimp, libgimp2.0-dev, git)"; exit 77; }
done

# block PATTERN: the README's first fenced block whose text, or the paragraph just before it,
# matches.
block() {
  awk -v pattern="$1" '/^```/ { if (inside && (block ~ pattern || before ~ pattern)) { printf "%s", block; exit }
                                if (!inside) { before = paragraph; block = "" } inside = !inside; next }
                       inside { block = block $0 "\n"; next }
                       NF { if (blank) paragraph = ""; paragraph = paragraph " " $0; blank = 0; next } { blank = 1 }' "$readme"
}
per_user=$(block "one user")
system=$(block "--prefix /usr")
[[ -n "$per_user" && -n "$system" ]] || fail "cannot read the per-user and the system install blocks of $readme"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/lumnex-gimp-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/src" "$tmp/home"
(cd "$root" && git ls-files -z --cached --others --exclude-standard | tar --null -T - --ignore-failed-read -cf - 2>/dev/null) |
  tar -xf - -C "$tmp/src"

prefix="$tmp/prefix"
system=$(echo "$system" | sed -E "s/(^|[;&|] *)sudo /\\1/; s|--prefix /usr|--prefix $prefix|")
run_step() {
  local name=$1 commands=$2
  echo "gimp_install: $name: $(echo "$commands" | grep -v '^$' | tr '\n' ';' | sed 's/;$//')"
  # A bare -j is given a number: `make -j` alone starts every job at once on a shared machine.
  if ! (cd "$tmp/src" && env -u XDG_CONFIG_HOME -u GIMP2_DIRECTORY HOME="$tmp/home" CMAKE_BUILD_PARALLEL_LEVEL="$jobs" \
    bash -euo pipefail -c "$(echo "$commands" | sed -E "s/ -j( |$)/ -j $jobs\\1/g")") >"$tmp/$name.log" 2>&1; then
    tail -n 40 "$tmp/$name.log" >&2
    fail "the README's $name install failed"
  fi
}
run_step per-user "$per_user"
run_step system "$system"

built="$tmp/src/build/plugins/gimp/lumnex/lumnex"
user_copy="$tmp/home/.config/GIMP/2.10/plug-ins/lumnex/lumnex"
plugins_dir=$(realpath -m --relative-to="$(pkg-config --variable=prefix gimp-2.0)" \
  "$(pkg-config --variable=gimplibdir gimp-2.0)/plug-ins")
system_copy="$prefix/$plugins_dir/lumnex/lumnex"
[[ -x "$built" ]] || fail "the README's commands built no plug-in at ${built#"$tmp/src/"}"
for copy in "$user_copy" "$system_copy"; do
  [[ -x "$copy" ]] && cmp -s "$copy" "$built" || fail "no copy of the built plug-in at ${copy#"$tmp/"}; the installs left: $(
    cd "$tmp" && find home prefix -type f 2>/dev/null | tr '\n' ' ')"
done
stray=$(cd "$tmp" && find home prefix -type f ! -path "${user_copy#"$tmp/"}" ! -path "${system_copy#"$tmp/"}" 2>/dev/null)
[[ -z "$stray" ]] || fail "the installs left more than the two copies: $stray"
echo "gimp_install: the plug-in in ${user_copy#"$tmp/"} and ${system_copy#"$tmp/"}"

# Headless GIMP registers the procedure from each folder alone (its pluginrc names the file the
# procedure came from): its own user folder, then, the user's copy gone, the prefix's folder on
# its plug-in path.
registered_from() {
  local file=$1 gimprc=$2
  (
    ulimit -v 4000000
    env -u XDG_CONFIG_HOME -u GIMP2_DIRECTORY HOME="$tmp/home" LANG=C.UTF-8 \
      gimp-console-2.10 -i -n -d -f ${gimprc:+--gimprc "$gimprc"} -b '(gimp-quit 0)'
  ) >"$tmp/gimp.log" 2>&1
  awk -v def="(plug-in-def \"$file\"" 'index($0, def) == 1 { getline; found = index($0, "(proc-def \"plug-in-lumnex-image\"") }
                                         END { exit !found }' "$tmp/home/.config/GIMP/2.10/pluginrc"
}
registered_from '${gimp_dir}/plug-ins/lumnex/lumnex' "" ||
  fail "GIMP did not register plug-in-lumnex-image from ${user_copy#"$tmp/"}: $(tail -n 5 "$tmp/gimp.log")"
rm -r "$(dirname "$user_copy")"
printf '(plug-in-path "%s:${gimp_plug_in_dir}/plug-ins")\n' "$prefix/$plugins_dir" >"$tmp/gimprc"
registered_from "$system_copy" "$tmp/gimprc" ||
  fail "GIMP did not register plug-in-lumnex-image from ${system_copy#"$tmp/"}: $(tail -n 5 "$tmp/gimp.log")"

# A build tree configured the old way, with an absolute folder, is stopped at configure time and
# told the way to one user's GIMP, instead of sending a later install there.
if (cd "$tmp/src" && cmake -S . -B build -DLUMNEX_GIMP_PLUGIN_DIR="$tmp/home/.config/GIMP/2.10/plug-ins") \
  >"$tmp/absolute.log" 2>&1; then
  fail "an absolute LUMNEX_GIMP_PLUGIN_DIR was accepted"
fi
message=$(tr -s " \n" "  " <"$tmp/absolute.log")
[[ "$message" == *"must be relative to the install prefix"* && "$message" == *"gimptool-2.0 --install-bin"* ]] ||
  fail "an absolute LUMNEX_GIMP_PLUGIN_DIR was refused without its reason: $(tail -n 5 "$tmp/absolute.log")"
echo "gimp_install: PASS"
