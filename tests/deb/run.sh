#!/usr/bin/env bash
# Usage: tests/deb/run.sh DIR
#
# The Debian packages from a scratch copy of the source tree (the files git knows, committed or
# not), built under DIR without the test suite (the other stages run it): lintian on the
# .changes (no error, no warning), then a clean minbase chroot of this machine's Debian release
# made by debootstrap from this machine's own apt sources, the autopkgtests (debian/tests) run in
# it against the built packages, and a purge of the packages that must leave no file of theirs.
# Needs root (debootstrap, chroot). DIR is made afresh; its chroot (about 1.5 GB once GIMP is in
# it) stays until the next run, to look into.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
dir=${1:?usage: tests/deb/run.sh DIR}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
packages=(lumnex liblumnex1 liblumnex-dev python3-lumnex gimp-plugin-lumnex)
# Debian's own tools and python3, not whatever a user's PATH puts first.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
export LC_ALL=C.UTF-8

fail() {
  echo "deb: FAIL: $*" >&2
  exit 1
}
step_start=$SECONDS
step() {
  echo "deb: $* (at $((SECONDS - step_start)) s)"
}
[[ $(id -u) -eq 0 ]] || fail "needs root, for debootstrap and chroot"

# No mount of an earlier run can be left under DIR (the autopkgtests run in a mount namespace of
# their own), so removing it stays inside it.
rm -rf "$dir"
mkdir -p "$dir/src/lumnex"
dir=$(cd "$dir" && pwd)
src=$dir/src/lumnex
(cd "$root" && git ls-files -z --cached --others --exclude-standard | tar --null -T - --ignore-failed-read -cf - 2>/dev/null) |
  tar -xf - -C "$src"

step "dpkg-buildpackage with $jobs jobs"
# -tc cleans the tree afterwards: the autopkgtests get it as a checkout would be.
(cd "$src" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" dpkg-buildpackage -us -uc -b -tc) >"$dir/build.log" 2>&1 ||
  { tail -n 60 "$dir/build.log" >&2; fail "dpkg-buildpackage failed; full log: $dir/build.log"; }
version=$(dpkg-parsechangelog -l "$src/debian/changelog" -SVersion)
arch=$(dpkg --print-architecture)
changes=$dir/src/lumnex_${version}_${arch}.changes
debs=()
for package in "${packages[@]}"; do
  debs+=("$dir/src/${package}_${version}_${arch}.deb")
  [[ -f "${debs[-1]}" ]] || fail "no ${debs[-1]##*/}"
done

step "lintian"
lintian_status=0
lintian --fail-on error,warning "$changes" >"$dir/lintian.log" 2>&1 || lintian_status=$?
# Root is what debootstrap needs; the note about it is not a finding of lintian's.
grep -v '^running with root privileges' "$dir/lintian.log" || true
[[ $lintian_status -eq 0 ]] || fail "lintian found errors or warnings (above)"

for deb in "${debs[@]}"; do
  dpkg-deb -c "$deb"
done >"$dir/contents.txt"
for deb in "${debs[@]}"; do
  printf 'deb: %-40s %4d files, %s KiB installed\n' "${deb##*/}" "$(dpkg-deb -c "$deb" | grep -vc '^d')" \
    "$(dpkg-deb -f "$deb" Installed-Size)"
done

# The chroot gets this machine's Debian release and its Debian entries (the release, its
# updates and security suites) as apt here lists them, whatever form the sources files take.
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
sources=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages' |
  awk -v codename="$codename" '$2 == codename || index($2, codename "-") == 1' | sort -u |
  awk '{ key = $1 " " $2; if (!(key in parts)) order[++n] = key; parts[key] = parts[key] " " $3 }
       END { for (i = 1; i <= n; ++i) print "deb " order[i] parts[order[i]] }')
mirror=$(echo "$sources" | awk -v codename="$codename" '$3 == codename { print $2; exit }')
[[ -n "$mirror" ]] || fail "no apt source of this machine serves $codename"
chroot=$dir/chroot
step "debootstrap --variant=minbase $codename from $mirror"
debootstrap --variant=minbase "$codename" "$chroot" "$mirror" >"$dir/debootstrap.log" 2>&1 ||
  { tail -n 30 "$dir/debootstrap.log" >&2; fail "debootstrap failed; full log: $dir/debootstrap.log"; }
echo "$sources" >"$chroot/etc/apt/sources.list"
# A throwaway system: dpkg need not sync every file it writes (as sbuild's chroots do), and apt
# needs no translated descriptions.
echo force-unsafe-io >"$chroot/etc/dpkg/dpkg.cfg.d/unsafe-io"
echo 'Acquire::Languages "none";' >"$chroot/etc/apt/apt.conf.d/90no-translations"

step "autopkgtest in the chroot"
set +e
unshare --mount --propagation private \
  autopkgtest --output-dir "$dir/autopkgtest" "$src/" "${debs[@]}" -- chroot "$chroot" >"$dir/autopkgtest.log" 2>&1
status=$?
set -e
cat "$dir/autopkgtest/summary" 2>/dev/null || true
# 0: every test passed; 2 would be a test skipped, which here is a test not run.
[[ $status -eq 0 ]] || { tail -n 60 "$dir/autopkgtest.log" >&2; fail "autopkgtest exited with $status; full log: $dir/autopkgtest.log"; }

step "purge"
# The packages' own paths; after the purge only folders that another package owns may remain.
chroot "$chroot" dpkg -L "${packages[@]}" | sort -u >"$dir/package-paths.txt"
chroot "$chroot" apt-get purge -y -q "${packages[@]}" >"$dir/purge.log" 2>&1 ||
  { cat "$dir/purge.log" >&2; fail "apt-get purge failed"; }
left=()
while IFS= read -r path; do
  [[ -n "$path" && "$path" != /. ]] || continue
  [[ -e "$chroot$path" || -L "$chroot$path" ]] || continue
  if [[ -d "$chroot$path" && ! -L "$chroot$path" ]] && chroot "$chroot" dpkg -S "$path" >/dev/null 2>&1; then
    continue
  fi
  left+=("$path")
done <"$dir/package-paths.txt"
# Files the packages' scripts made (Python's byte code, say) are in no list: look for the name.
while IFS= read -r path; do
  left+=("${path#"$chroot"}")
done < <(find "$chroot" -xdev -iname '*lumnex*' -not -path "$chroot/tmp/*" -print)
remains=$(chroot "$chroot" dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null |
  grep -v '^un ' || true)
[[ -z "$remains" ]] || fail "dpkg still knows: $remains"
[[ ${#left[@]} -eq 0 ]] || fail "the purge left: ${left[*]}"
echo "deb: the purge left none of the packages' $(wc -l <"$dir/package-paths.txt") paths"
step "done"
