#!/usr/bin/env bash
# The manual pages: each renders without a warning from groff, and snapshot_check's page shows
# the synopsis, the options and the exit statuses that the program's own --help prints, no more
# and no fewer.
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

# The options as --help describes them: each line that begins with an option, up to the gap
# before its text ("--expect torn", "--lines N", "--json").
grep -E '^  --' "$WORK_DIR/help.txt" | sed -E 's/^  //; s/  .*//' | sort -u >"$WORK_DIR/help.options"
# The options as the page describes them: the tag of each paragraph of its OPTIONS section, read
# from the source. ".BR \-\-expect " " torn" and ".BI \-\-lines " N"" alternate fonts and join
# their words as they stand; xargs undoes the quotes and the backslashes.
sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$checker_page" | awk 'tag { print; tag = 0 } /^\.TP/ { tag = 1 }' |
  while read -r macro words; do
    [[ $macro =~ ^\.(B|I|BR|RB|BI|IB|IR|RI)$ ]] || fail "$checker_page: an option's tag '$macro $words'"
    xargs printf '%s' <<<"$words"
    echo
  done | sort -u >"$WORK_DIR/page.options"
[[ -s $WORK_DIR/help.options ]] || fail "found no option in --help: $(cat "$WORK_DIR/help.txt")"
[[ -s $WORK_DIR/page.options ]] || fail "found no option in the OPTIONS section of $checker_page"
only_help=$(comm -23 "$WORK_DIR/help.options" "$WORK_DIR/page.options" | paste -sd '|')
only_page=$(comm -13 "$WORK_DIR/help.options" "$WORK_DIR/page.options" | paste -sd '|')
[[ -z $only_help && -z $only_page ]] ||
  fail "options only --help lists: '$only_help'; only the manual page lists: '$only_page'"

# The exit statuses: those --help names, and the tags of the page's EXIT STATUS section.
sed -n 's/^Exit status: //p' "$WORK_DIR/help.txt" | grep -oE '(^| )[0-9]+ ' | tr -d ' ' |
  sort -u >"$WORK_DIR/help.statuses"
sed -n '/^\.SH "EXIT STATUS"/,/^\.SH /p' "$checker_page" |
  awk 'tag { print $2; tag = 0 } /^\.TP/ { tag = 1 }' | sort -u >"$WORK_DIR/page.statuses"
[[ -s $WORK_DIR/help.statuses ]] || fail "--help names no exit status: $(cat "$WORK_DIR/help.txt")"
cmp -s "$WORK_DIR/help.statuses" "$WORK_DIR/page.statuses" ||
  fail "--help names the exit statuses $(paste -sd ' ' "$WORK_DIR/help.statuses"), the page" \
    "$(paste -sd ' ' "$WORK_DIR/page.statuses")"

# The synopsis: --help's usage line is the page's first synopsis line.
usage=$(sed -n 's/^Usage: //p' "$WORK_DIR/help.txt")
synopsis=$(sed -n '/^SYNOPSIS$/{n;p;}' "$WORK_DIR/snapshot_check.1.txt" | sed 's/^ *//')
[[ -n $usage ]] || fail "--help prints no 'Usage: ' line"
[[ $usage == "$synopsis" ]] || fail "--help's usage '$usage' is not the page's synopsis '$synopsis'"

echo "ok: ${#pages[@]} pages render cleanly; snapshot_check's page and --help show the same" \
  "synopsis, options ($(paste -sd '|' "$WORK_DIR/help.options")) and exit statuses" \
  "($(paste -sd ' ' "$WORK_DIR/help.statuses"))"
