#!/usr/bin/env bash
# The manual pages: each renders without a warning from groff, and snapshot_check's page lists
# the options and the synopsis that the program's own --help prints, no more and no fewer.
# Usage: manual_pages.sh GROFF CHECKER PAGE...
source "$(dirname "$0")/lib.sh"
groff=$1 checker=$2
shift 2
pages=("$@")

# render PAGE: the page as plain ASCII text on lines too long to break, groff's warnings (all of
# them, -ww) on standard error.
render() {
  bounded "$groff" -ww -man -Tascii -rLL=200n -P-cbou "$1"
}

checker_page=
for page in "${pages[@]}"; do
  rendered=$WORK_DIR/$(basename "$page").txt
  set +e
  render "$page" >"$rendered" 2>"$WORK_DIR/warnings"
  status=$?
  set -e
  hung "$status" && fail "$page: groff did not end within $LIMIT s"
  ((status == 0)) || fail "$page: groff ended with status $status: $(cat "$WORK_DIR/warnings")"
  [[ ! -s $WORK_DIR/warnings ]] || fail "$page: groff warns: $(cat "$WORK_DIR/warnings")"
  name=$(basename "$page" .1)
  grep -qE "^ *$name +- " "$rendered" || fail "$page: no NAME line '$name - ...'"
  for section in SYNOPSIS DESCRIPTION 'EXIT STATUS' EXAMPLES 'SEE ALSO'; do
    grep -qx "$section" "$rendered" || fail "$page: no $section section"
  done
  [[ $name != snapshot_check ]] || checker_page=$page
done
[[ -n $checker_page ]] || fail "no snapshot_check.1 among the pages: ${pages[*]}"

set +e
run "$checker" --help >"$WORK_DIR/help" 2>"$WORK_DIR/help.err"
status=$?
set -e
((status == 0)) || fail "snapshot_check --help: status $status: $(cat "$WORK_DIR/help.err")"
tr -d '\r' <"$WORK_DIR/help" >"$WORK_DIR/help.txt"

# The options --help describes: its lines that begin with an option.
grep -oE '^  --[a-z][a-z-]*' "$WORK_DIR/help.txt" | sed 's/^ *//' | sort -u >"$WORK_DIR/help.options"
# The options the page describes: the tags of the paragraphs in its OPTIONS section, read from
# the source (the first word after .TP, as -- and a name).
sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$checker_page" | awk 'tag { print; tag = 0 } /^\.TP/ { tag = 1 }' |
  sed 's/\\-/-/g' | grep -oE -- '--[a-z][a-z-]*' | sort -u >"$WORK_DIR/page.options"
[[ -s $WORK_DIR/help.options ]] || fail "found no option in --help: $(cat "$WORK_DIR/help.txt")"
[[ -s $WORK_DIR/page.options ]] || fail "found no option in the OPTIONS section of $checker_page"
only_help=$(comm -23 "$WORK_DIR/help.options" "$WORK_DIR/page.options" | tr '\n' ' ')
only_page=$(comm -13 "$WORK_DIR/help.options" "$WORK_DIR/page.options" | tr '\n' ' ')
[[ -z $only_help ]] || fail "--help lists options the manual page lacks: $only_help"
[[ -z $only_page ]] || fail "the manual page lists options --help lacks: $only_page"

# The synopsis: --help's usage line is the page's first synopsis line.
usage=$(sed -n 's/^Usage: //p' "$WORK_DIR/help.txt")
synopsis=$(sed -n '/^SYNOPSIS$/{n;p;}' "$WORK_DIR/snapshot_check.1.txt" | sed 's/^ *//')
[[ -n $usage ]] || fail "--help prints no 'Usage: ' line"
[[ $usage == "$synopsis" ]] || fail "--help's usage '$usage' is not the page's synopsis '$synopsis'"

echo "ok: ${#pages[@]} pages render cleanly; snapshot_check's page and --help list" \
  "$(wc -l <"$WORK_DIR/help.options") options alike: $(tr '\n' ' ' <"$WORK_DIR/help.options")"
