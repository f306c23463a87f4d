#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the .deb of a release build with cpack, requires lintian to find no error in it (its
# warnings are printed), unpacks it into a scratch root with dpkg -x, and there checks its
# fields, its files and manual pages, and runs the README's two pipelines from it.
# Usage: .ci/package_deb.sh BUILD_DIR
source "$(dirname "$0")/package_lib.sh"
build_dir=$(realpath "$1")

rm -f "$build_dir"/*.deb
# The files' times in the package are the last commit's, so that the same commit makes the same
# package.
source_date_epoch=$(git -C "$(dirname "$0")" log -1 --format=%ct)
(cd "$build_dir" && SOURCE_DATE_EPOCH=$source_date_epoch timeout 300 cpack -G DEB) \
  >"$scratch/cpack.log" 2>&1 ||
  fail "cpack -G DEB: $(cat "$scratch/cpack.log")"
debs=("$build_dir"/*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || fail "cpack made not one .deb: ${debs[*]}"
deb=${debs[0]}
echo "made $(basename "$deb")"

# lintian's status is not zero when it finds an error, or when it cannot check the package.
set +e
timeout 300 lintian --info --display-level '>=pedantic' "$deb" >"$scratch/lintian.log" 2>&1
lintian_status=$?
set -e
grep -v '^N:' "$scratch/lintian.log" || true
((lintian_status == 0)) || fail "lintian: status $lintian_status"
grep -q '^E: ' "$scratch/lintian.log" && fail "lintian reports errors"

field() { dpkg-deb --field "$deb" "$1"; }
version=$(sed -n 's/^project([a-z_]* VERSION \([0-9.]*\) .*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
[[ -n $version ]] || fail "no version in project() of CMakeLists.txt"
[[ $(field Package) == shared-buffer-demos ]] || fail "Package: '$(field Package)'"
[[ $(field Version) == "$version-1" ]] || fail "Version: '$(field Version)', not $version-1"
[[ $(field Depends) == *libc6* ]] || fail "Depends: '$(field Depends)': dpkg-shlibdeps found no libc6"
echo "fields: $(field Package) $(field Version), depends on $(field Depends)"

root=$scratch/root
dpkg -x "$deb" "$root"
doc=$root/usr/share/doc/shared-buffer-demos
for file in usr/bin/unsync_demo usr/bin/event_demo usr/bin/snapshot_check \
  usr/share/doc/shared-buffer-demos/copyright usr/share/doc/shared-buffer-demos/changelog.Debian.gz; do
  [[ -f $root/$file ]] || fail "the package lacks /$file"
done
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$doc/copyright" || fail "the copyright file is not in the machine-readable format"
grep -qx 'License: MIT' "$doc/copyright" || fail "the copyright file does not grant the MIT licence"
for program in unsync_demo event_demo snapshot_check; do
  page=$root/usr/share/man/man1/$program.1.gz
  [[ -f $page ]] || fail "the package lacks the manual page of $program"
  gzip --test "$page" || fail "$page is not gzipped"
  # What man shows the user on an 80-column terminal, in plain ASCII (so that a character is a
  # byte), with man's own warnings on; and all of groff's warnings, which man leaves mostly off.
  LC_ALL=C MANWIDTH=80 timeout 60 man -l --warnings "$page" </dev/null >"$scratch/page.txt" \
    2>"$scratch/page.err" || fail "man -l $program.1.gz: $(cat "$scratch/page.err")"
  [[ ! -s $scratch/page.err ]] || fail "man -l $program.1.gz warns: $(cat "$scratch/page.err")"
  wide=$(awk 'length($0) > 80 { print length($0) ": " $0 }' "$scratch/page.txt")
  [[ -z $wide ]] || fail "man -l $program.1.gz: lines wider than 80 columns: $wide"
  gzip -dc "$page" | timeout 60 groff -ww -z -man 2>"$scratch/page.err" ||
    fail "groff on $program.1.gz: $(cat "$scratch/page.err")"
  [[ ! -s $scratch/page.err ]] || fail "groff -ww warns on $program.1.gz: $(cat "$scratch/page.err")"
  grep -qE "^ *$program +- " "$scratch/page.txt" || fail "man -l $program.1.gz shows no NAME line"
done
echo "ok: the programs, manual pages, copyright file and changelog are in place"

run_pipelines "$root/usr/bin" "" 141
echo "ok: the .deb installs and its programs run"
