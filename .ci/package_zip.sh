#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the .zip of a Windows build with cpack, checks that it holds the three programs and, as
# text with CR LF line ends, the licence, the manual pages and a README that names no Linux
# command, unpacks it into a scratch folder, and runs the README's two pipelines from there under
# Wine, in the build's own Wine prefix (made ready by the build's tests).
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
pages=(unsync_demo.txt event_demo.txt snapshot_check.txt)
texts=(README.txt LICENSE.txt "${pages[@]}")
files=(unsync_demo.exe event_demo.exe snapshot_check.exe "${texts[@]}")
for file in "${files[@]}"; do
  [[ -f $top/$file ]] || fail "$(basename "$zip") lacks $file at its top: $(unzip -Z1 "$zip")" \
    "(the manual pages are rendered only where groff was found when the build was configured)"
done
extra=$(comm -23 <(unzip -Z1 "$zip" | grep -v '/$' | sed 's|^[^/]*/||' | sort) \
  <(printf '%s\n' "${files[@]}" | sort))
[[ -z $extra ]] || fail "$(basename "$zip") holds more than the programs and their texts: $extra"

# Notepad's text: every line ended by CR LF, no byte that a text editor shows as a box.
for file in "${texts[@]}"; do
  bare=$(grep -c -v $'\r$' "$top/$file" || true)
  ((bare == 0)) || fail "$file: $bare lines not ended by CR LF"
  control=$(LC_ALL=C grep -n $'[\x01-\x08\x0b\x0c\x0e-\x1f\x7f]' "$top/$file" | cat -v || true)
  [[ -z $control ]] || fail "$file holds control characters: $control"
done
tr -d '\r' <"$top/LICENSE.txt" | cmp -s - "$(dirname "$0")/../LICENSE" ||
  fail "LICENSE.txt is not the project's LICENSE"
for page in "${pages[@]}"; do
  program=${page%.txt}
  grep -qE "^ +$program +- " "$top/$page" || fail "$page shows no NAME line of $program"
done

# The README is for Windows users: no Linux command, shell path or package tool. Its words,
# split where a command line splits them, against the commands a Linux text would name.
linux_commands=' sudo su apt apt-get dpkg man bash sh make cmake g++ gcc head tail dd wc grep cat
  ls chmod export taskset strace perf kill lintian wine wine64 '
linux_words=$(tr -d '\r' <"$top/README.txt" | tr -s '[:space:]()",;:`' '\n' | sort -u |
  while IFS= read -r word; do
    if [[ $linux_commands == *[[:space:]]"$word"[[:space:]]* || $word =~ ^(\./|~/|/[a-z]+/) ||
      $word == *build/* || $word == *.sh || $word == *"\$("* ]]; then
      echo "$word"
    fi
  done)
[[ -z $linux_words ]] || fail "README.txt names Linux commands or paths: $(paste -sd ' ' <<<"$linux_words")"
echo "ok: $(basename "$zip") holds the three programs, and as Windows text the licence, the" \
  "manual pages and a README that names no Linux command"

# As the tests run Wine: without address-space randomisation, which now and then puts the 64-bit
# loader's heap where Wine maps its shared user data (cmake/toolchains/mingw-w64-common.cmake).
wine=(setarch -R env WINEPREFIX="$build_dir/wine-prefix" WINEARCH="$arch" WINELOADER="$loader"
  WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=" "$loader")
run_pipelines "$top" .exe "${wine[@]}"

# The README's own pipelines, word for word, from the unpacked folder: the checker's status is 0.
pipelines=0
while read -r demo bar checker arguments; do
  [[ $bar == '|' ]] || continue
  # shellcheck disable=SC2086  # the README's arguments are words
  status=$(cd "$top" && { timeout 300 "${wine[@]}" "$demo" 2>/dev/null || true; } |
    timeout 300 "${wine[@]}" "$checker" $arguments >"$scratch/readme.report" 2>&1
    echo $?)
  ((status == 0)) ||
    fail "the README's '$demo | $checker $arguments' ended with $status: $(cat "$scratch/readme.report")"
  pipelines=$((pipelines + 1))
done < <(tr -d '\r' <"$top/README.txt" | grep -E '^ +[a-z_]+\.exe \| [a-z_]+\.exe ')
((pipelines == 2)) || fail "README.txt shows $pipelines pipelines, not the two to run"
echo "ok: the .zip unpacks, its programs run under Wine, and so do the README's two pipelines"
