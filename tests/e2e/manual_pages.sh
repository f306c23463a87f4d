#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual pages: each renders without a warning from groff and fits an 80-column terminal;
# the samples of output they show are what the programs print; and snapshot_check's page shows
# the synopsis, the options and the exit statuses that the program's own --help prints, no more
# and no fewer, and the fields of its JSON report.
# Usage: manual_pages.sh GROFF CHECKER EVENT_DEMO PAGE...
source "$(dirname "$0")/lib.sh"
groff=$1 checker=$2 event_demo=$3
shift 3
pages=("$@")

# render PAGE: the page as plain ASCII text on lines too long to break, groff's warnings (all of
# them, -ww) on standard error.
render() {
  bounded "$groff" -ww -man -Tascii -rLL=200n -P-cbou "$1"
}

# The columns of the terminal a page must fit, and the line length man(1) sets for it.
readonly COLUMNS_WIDE=80
readonly MAN_LINE_LENGTH=78

checker_page='' unsync_page='' event_page=''
for page in "${pages[@]}"; do
  rendered=$WORK_DIR/$(basename "$page").txt
  status=0
  render "$page" >"$rendered" 2>"$WORK_DIR/warnings" || status=$?
  hung "$status" && fail "$page: groff did not end within $LIMIT s"
  ((status == 0)) || fail "$page: groff ended with status $status: $(cat "$WORK_DIR/warnings")"
  [[ ! -s $WORK_DIR/warnings ]] || fail "$page: groff warns: $(cat "$WORK_DIR/warnings")"
  name=$(basename "$page" .1)
  grep -qE "^ *$name +- " "$rendered" || fail "$page: no NAME line '$name - ...'"
  for section in SYNOPSIS DESCRIPTION 'EXIT STATUS' EXAMPLES 'SEE ALSO'; do
    grep -qx "$section" "$rendered" || fail "$page: no $section section"
  done
  # Text that is not filled (samples, examples) runs past the right margin instead of breaking.
  bounded "$groff" -man -Tascii -rLL="$MAN_LINE_LENGTH"n -P-cbou "$page" >"$rendered.80"
  wide=$(awk -v limit="$COLUMNS_WIDE" 'length($0) > limit { print length($0) ": " $0 }' \
    "$rendered.80")
  [[ -z $wide ]] || fail "$page: lines wider than $COLUMNS_WIDE columns: $wide"
  case $name in
    snapshot_check) checker_page=$page ;;
    unsync_demo) unsync_page=$page ;;
    event_demo) event_page=$page ;;
  esac
done
[[ -n $checker_page && -n $unsync_page && -n $event_page ]] ||
  fail "not each of snapshot_check.1, unsync_demo.1 and event_demo.1 among the pages: ${pages[*]}"

# sample PAGE LABEL: the lines of the no-fill block after the comment 'sample: LABEL', as the
# reader sees them (\- is a minus, \e a backslash).
sample() {
  awk -v label="$2" '
    $0 == ".\\\" sample: " label { found = 1; next }
    found && /^\.nf$/ { inside = 1; next }
    inside && /^\.fi$/ { exit }
    inside { print }' "$1" | sed 's/\\-/-/g; s/\\e/\\/g' >"$WORK_DIR/sample"
  [[ -s $WORK_DIR/sample ]] || fail "$1: no sample '$2'"
  cat "$WORK_DIR/sample"
}

# unsync_demo's lines follow its rules, and some of them tore.
sample "$unsync_page" unsync_demo >"$WORK_DIR/unsync.sample"
status=0
run "$checker" --expect torn "$WORK_DIR/unsync.sample" >"$WORK_DIR/unsync.report" 2>&1 || status=$?
((status == 0)) ||
  fail "$unsync_page: its sample breaks the rules of --expect torn: $(cat "$WORK_DIR/unsync.report")"
grep -qE '^torn +[1-9]' "$WORK_DIR/unsync.report" ||
  fail "$unsync_page: its sample shows no torn line: $(cat "$WORK_DIR/unsync.report")"

# event_demo's lines are the first the program prints.
sample "$event_page" event_demo >"$WORK_DIR/event.sample"
# The demo ends when head has its lines and goes: its own status says nothing here.
{ run "$event_demo" 2>/dev/null || true; } | head -n "$(wc -l <"$WORK_DIR/event.sample")" |
  tr -d '\r' >"$WORK_DIR/event.lines"
cmp -s "$WORK_DIR/event.sample" "$WORK_DIR/event.lines" ||
  fail "$event_page: its sample '$(paste -sd '|' "$WORK_DIR/event.sample")' is not the" \
    "program's first lines '$(paste -sd '|' "$WORK_DIR/event.lines")'"

# The report on the page is the checker's report of the same pipeline, but for the rate (and,
# from a Windows build, the line ending).
if is_windows_build; then ending=CRLF; else ending=LF; fi
report_lines=100000
# Two hand-offs through the kernel a line: emulated or sanitized on a loaded machine, these lines
# may need several times a simple step's limit.
report_limit=$((LIMIT * 3))
sample "$checker_page" "report of event_demo | snapshot_check --expect sequence --lines $report_lines" |
  sed -E 's/^(lines +[0-9]+) \(RATE lines per second\)$/\1 (RATE)/' >"$WORK_DIR/report.sample"
status=0
{ LIMIT=$report_limit run "$event_demo" 2>/dev/null || true; } |
  LIMIT=$report_limit run "$checker" --expect sequence --lines "$report_lines" \
    >"$WORK_DIR/report.real" 2>&1 || status=$?
hung "$status" && fail "event_demo | snapshot_check: no report within $report_limit s"
((status == 0)) || fail "event_demo | snapshot_check: status $status: $(cat "$WORK_DIR/report.real")"
tr -d '\r' <"$WORK_DIR/report.real" |
  sed -E 's/^(lines +[0-9]+) \([0-9]+ lines per second\)$/\1 (RATE)/' |
  sed -E "s/^(line ending +)$ending\$/\\1LF/" >"$WORK_DIR/report.normal"
diff "$WORK_DIR/report.sample" "$WORK_DIR/report.normal" >"$WORK_DIR/report.diff" ||
  fail "$checker_page: its report is not the checker's (< page, > program): $(cat "$WORK_DIR/report.diff")"

# The broken rule on the page is what the checker reports for the same fault.
sample "$checker_page" "report of three lines of zeros, --expect sequence" >"$WORK_DIR/fault.sample"
printf '0 0 0 0 0\n0 0 0 0 0\n0 0 0 0 0\n' >"$WORK_DIR/zeros"
status=0
run "$checker" --expect sequence "$WORK_DIR/zeros" >"$WORK_DIR/fault.real" 2>&1 || status=$?
((status == 1)) || fail "three lines of zeros, --expect sequence: status $status, not 1"
tr -d '\r' <"$WORK_DIR/fault.real" >"$WORK_DIR/fault.normal"
while IFS= read -r line; do
  grep -qxF -- "$line" "$WORK_DIR/fault.normal" ||
    fail "$checker_page: '$line' is not in the checker's report: $(cat "$WORK_DIR/fault.normal")"
done <"$WORK_DIR/fault.sample"

status=0
run "$checker" --help >"$WORK_DIR/help" 2>"$WORK_DIR/help.err" || status=$?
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

# The exit statuses, word for word: --help's list after "Exit status:" (a status, then its text
# and the lines indented under it), and the page's EXIT STATUS section as it renders (a tag and
# its text on one line, the lines being too long to break), each status with its text on a line.
awk '/^Exit status:$/ { inside = 1; next }
  inside && /^  [^ ]/ { if (entry != "") print entry; entry = $0; next }
  inside && /^   / { entry = entry " " $0; next }
  inside { exit }
  END { if (entry != "") print entry }' "$WORK_DIR/help.txt" | tr -s ' ' | sed 's/^ //' \
  >"$WORK_DIR/help.statuses"
sed -n '/^EXIT STATUS$/,/^[A-Z]/p' "$WORK_DIR/snapshot_check.1.txt" | sed '1d;$d' | grep -v '^$' |
  tr -s ' ' | sed 's/^ //' >"$WORK_DIR/page.statuses"
[[ -s $WORK_DIR/help.statuses ]] || fail "--help names no exit status: $(cat "$WORK_DIR/help.txt")"
diff "$WORK_DIR/help.statuses" "$WORK_DIR/page.statuses" >"$WORK_DIR/statuses.diff" ||
  fail "the exit statuses of --help (<) and of the page (>) differ: $(cat "$WORK_DIR/statuses.diff")"

# The JSON report's fields: the tags of the page's JSON section, and the keys of a real report
# with a torn line and a fault, where every field has a value.
sed -n '/^\.SH JSON/,/^\.SH /p' "$checker_page" | awk 'tag { print; tag = 0 } /^\.TP/ { tag = 1 }' |
  sed -E 's/^\.[A-Z]+ //; s/"[^"]*"//g' | tr -s ' ' '\n' | grep -v '^$' | sort >"$WORK_DIR/page.fields"
printf '5 5 5 5 5\n6 5 5 5 5\n6 6 6 7 6\n' >"$WORK_DIR/torn_then_fault"
status=0
run "$checker" --expect torn --json "$WORK_DIR/torn_then_fault" >"$WORK_DIR/fields.json" \
  2>"$WORK_DIR/fields.err" || status=$?
((status == 1)) || fail "a torn line, then a fault, --json: status $status: $(cat "$WORK_DIR/fields.err")"
python3 -c 'import json, sys
print("\n".join(sorted(json.load(open(sys.argv[1], encoding="utf-8")))))' "$WORK_DIR/fields.json" \
  >"$WORK_DIR/report.fields" || fail "--json: not one JSON object: $(cat "$WORK_DIR/fields.json")"
diff "$WORK_DIR/report.fields" "$WORK_DIR/page.fields" >"$WORK_DIR/fields.diff" ||
  fail "the JSON report's fields (<) and the page's (>) differ: $(cat "$WORK_DIR/fields.diff")"

# The synopsis: --help's usage line is the page's first synopsis line.
usage=$(sed -n 's/^Usage: //p' "$WORK_DIR/help.txt")
synopsis=$(sed -n '/^SYNOPSIS$/{n;p;}' "$WORK_DIR/snapshot_check.1.txt" | sed 's/^ *//')
[[ -n $usage ]] || fail "--help prints no 'Usage: ' line"
[[ $usage == "$synopsis" ]] || fail "--help's usage '$usage' is not the page's synopsis '$synopsis'"

echo "ok: ${#pages[@]} pages render cleanly in $COLUMNS_WIDE columns and show the programs' own" \
  "output; snapshot_check's page and --help show the same" \
  "synopsis, options ($(paste -sd '|' "$WORK_DIR/help.options")), exit statuses" \
  "($(cut -d ' ' -f 1 "$WORK_DIR/help.statuses" | paste -sd ' ')) and JSON fields"
