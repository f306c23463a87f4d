#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the .deb of a release build with cpack, requires lintian to find nothing in it but what a
# package made outside Debian cannot help, unpacks it into a scratch root with dpkg -x, and there
# checks its fields, its files and manual pages, and runs the end-to-end pipeline check on its
# programs.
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

# lintian's status is not zero when it finds an error, or when it cannot check the package. Of
# its tags, down to the pedantic ones, only one may be there: a first upload closes no bug of
# Debian's, which a package made outside Debian cannot.
lintian_status=0
timeout 300 lintian --info --display-level '>=pedantic' "$deb" >"$scratch/lintian.log" 2>&1 ||
  lintian_status=$?
grep -v '^N:' "$scratch/lintian.log" || true
((lintian_status == 0)) || fail "lintian: status $lintian_status"
tags=$(sed -n 's/^[EWIPX]: [^ ]*: \([^ ]*\).*/\1/p' "$scratch/lintian.log" | sort -u |
  paste -sd ' ')
[[ $tags == initial-upload-closes-no-bugs ]] ||
  fail "lintian reports '$tags', not only initial-upload-closes-no-bugs"
echo "ok: lintian reports only initial-upload-closes-no-bugs"

field() { dpkg-deb --field "$deb" "$1"; }
# The version that CMake gave cpack for this build: the project's, then Debian's release number.
cat >"$scratch/version.cmake" <<EOF
include("$build_dir/CPackConfig.cmake")
message("\${CPACK_PACKAGE_VERSION}-\${CPACK_DEBIAN_PACKAGE_RELEASE}")
EOF
version=$(cmake -P "$scratch/version.cmake" 2>&1) || fail "CPackConfig.cmake: $version"
[[ $version =~ ^[0-9.]+-[0-9]+$ ]] || fail "no version in $build_dir/CPackConfig.cmake: '$version'"
[[ $(field Package) == shared-buffer-demos ]] || fail "Package: '$(field Package)'"
[[ $(field Version) == "$version" ]] || fail "Version: '$(field Version)', not $version"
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
# The licence's whole text, word for word the project's LICENSE (the format lets the lines wrap
# anywhere), in the copyright file's stand-alone License paragraph; and the holder LICENSE names.
licence=$(dirname "$0")/../LICENSE
words() { tr -s '[:space:]' ' ' | sed 's/^ //; s/ $//'; }
granted=$(awk '
    paragraph && /^ / { line = substr($0, 2); print (line == "." ? "" : line); next }
    { paragraph = ($0 == "License: MIT") }' "$doc/copyright" | words)
text=$(sed -n '/^Permission is hereby granted/,$p' "$licence" | words)
[[ -n $text && $granted == "$text" ]] ||
  fail "the copyright file's License: MIT paragraph is not the whole text of LICENSE:" \
    "$(diff <(fold -s -w 72 <<<"$granted") <(fold -s -w 72 <<<"$text") || true)"
holder=$(sed -n 's/^Copyright (c) //p' "$licence")
[[ -n $holder ]] || fail "LICENSE names no holder in a 'Copyright (c) ' line"
grep -qxF "Copyright: $holder" "$doc/copyright" ||
  fail "the copyright file does not name LICENSE's holder and year, '$holder'"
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

# Built as Debian builds packages, and stripped as dh_strip strips them; lintian looks for most
# of this, and this says which program lacks what.
for program in unsync_demo event_demo snapshot_check; do
  binary=$root/usr/bin/$program
  readelf -hdlSW --dyn-syms "$binary" >"$scratch/elf.txt"
  for feature in 'Position-Independent Executable' 'FLAGS_1.*NOW.*PIE' GNU_RELRO __stack_chk_fail \
    '_chk@'; do
    grep -qE -- "$feature" "$scratch/elf.txt" ||
      fail "$program is not hardened: no '$feature' in what readelf shows"
  done
  for section in .symtab .comment; do
    ! grep -qF " $section " "$scratch/elf.txt" || fail "$program keeps its $section section"
  done
done
echo "ok: the programs are PIE, with stack canaries, checked glibc calls and BIND_NOW, stripped"

run_pipelines "$root/usr/bin" ""
echo "ok: the .deb installs and its programs run"
