#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the .zip of a Windows build with cpack, checks that it holds the three programs, the
# README and the licence, unpacks it into a scratch folder, and runs the README's two pipelines
# from there under Wine, in the build's own Wine prefix (made ready by the build's tests).
# Usage: .ci/package_zip.sh BUILD_DIR WINE_LOADER WINE_ARCH
source "$(dirname "$0")/package_lib.sh"
build_dir=$(realpath "$1") loader=$2 arch=$3
[[ -d $build_dir/wine-prefix ]] || fail "$build_dir/wine-prefix is missing: run the build's tests first"

rm -f "$build_dir"/*.zip
(cd "$build_dir" && timeout 300 cpack -G ZIP) >"$scratch/cpack.log" 2>&1 ||
  fail "cpack -G ZIP: $(cat "$scratch/cpack.log")"
zips=("$build_dir"/*.zip)
[[ ${#zips[@]} == 1 && -f ${zips[0]} ]] || fail "cpack made not one .zip: ${zips[*]}"
zip=${zips[0]}
echo "made $(basename "$zip")"

timeout 60 unzip -q "$zip" -d "$scratch/unpacked"
top=$scratch/unpacked/$(basename "$zip" .zip)
for file in unsync_demo.exe event_demo.exe snapshot_check.exe README.md LICENSE; do
  [[ -f $top/$file ]] || fail "$(basename "$zip") lacks $file at its top: $(unzip -Z1 "$zip")"
done
extra=$(unzip -Z1 "$zip" | grep -v -e '/$' -e '/unsync_demo.exe$' -e '/event_demo.exe$' \
  -e '/snapshot_check.exe$' -e '/README.md$' -e '/LICENSE$' || true)
[[ -z $extra ]] || fail "$(basename "$zip") holds more than the programs, the README and the licence: $extra"
echo "ok: $(basename "$zip") holds the three programs, the README and the licence"

run_pipelines "$top" .exe env WINEPREFIX="$build_dir/wine-prefix" WINEARCH="$arch" \
  WINELOADER="$loader" WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= "$loader"
echo "ok: the .zip unpacks and its programs run under Wine"
