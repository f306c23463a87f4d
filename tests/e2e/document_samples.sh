#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The samples of output in the documents are what the programs print. A sample is the indented
# block right after a line '<!-- sample: LABEL -->'; its label says how it is checked:
#   event_demo   the program's first lines, exactly
#   unsync_demo  lines that keep the rules of --expect torn and show a torn line, and whose kinds
#                of line (their spreads, first value minus last) a real run shows too
# A label of any other name fails, and so do documents that show no sample of either demo.
# Usage: document_samples.sh CHECKER UNSYNC_DEMO EVENT_DEMO LINES DOCUMENT...
source "$(dirname "$0")/lib.sh"
checker=$1 unsync_demo=$2 event_demo=$3 lines=$4
shift 4
documents=("$@")

# missing_kinds KINDS REPORT: the words of KINDS that are not among the spreads of REPORT.
missing_kinds() {
  local seen
  seen=" $(report_field "$2" spread) "
  for kind in $1; do
    [[ $seen == *" $kind "* ]] || echo "$kind"
  done
}

# check_event_demo SAMPLE WHERE: the sample is the program's first lines.
check_event_demo() {
  local count status=0
  count=$(wc -l <"$1")
  run "$event_demo" 2>/dev/null | head -n "$count" | tr -d '\r' >"$WORK_DIR/event.lines" ||
    status=${PIPESTATUS[0]}
  hung "$status" && fail "$2: event_demo printed fewer than $count lines in $LIMIT s"
  cmp -s "$1" "$WORK_DIR/event.lines" ||
    fail "$2: the sample '$(paste -sd '|' "$1")' is not event_demo's first lines" \
      "'$(paste -sd '|' "$WORK_DIR/event.lines")'"
  echo "$2: event_demo's first $count lines"
}

# check_unsync_demo SAMPLE WHERE: the sample keeps the torn rules and tears; a real run of LINES
# lines keeps them too and shows every kind of line the sample shows.
check_unsync_demo() {
  local status=0 torn kinds
  run "$checker" --expect torn --json "$1" >"$WORK_DIR/sample.json" 2>&1 || status=$?
  ((status == 0)) ||
    fail "$2: the sample breaks the rules of --expect torn: $(cat "$WORK_DIR/sample.json")"
  torn=$(report_field "$WORK_DIR/sample.json" torn)
  ((torn > 0)) || fail "$2: the sample shows no torn line"
  kinds=$(report_field "$WORK_DIR/sample.json" spread)

  local real=$WORK_DIR/real.json statuses=(0 0) missing
  # shellcheck disable=SC2086  # RUNNER is a command and its words
  bounded $RUNNER "$unsync_demo" 2>/dev/null |
    bounded $RUNNER "$checker" --expect torn --lines "$lines" --json >"$real" ||
    statuses=("${PIPESTATUS[@]}")
  hung "${statuses[1]}" && fail "unsync_demo | snapshot_check: no report within $LIMIT s"
  ((statuses[1] == 0)) || fail "unsync_demo | snapshot_check --expect torn: $(cat "$real")"
  missing=$(missing_kinds "$kinds" "$real")
  if [[ -n $missing ]]; then
    # A loaded machine can hold the worker back for a while (as demo_pipeline.sh says): the
    # demo is read on, for a hundred times as many lines or 20 s, until the kinds show. The
    # demo is stopped at the time bound; the checker then reports the lines it had.
    local further_lines=$((lines * 100)) further_seconds=20 rule
    status=0
    # shellcheck disable=SC2086  # RUNNER is a command and its words
    timeout --kill-after=5 "$further_seconds" $RUNNER "$unsync_demo" 2>/dev/null |
      timeout --kill-after=5 $((further_seconds + LIMIT)) $RUNNER "$checker" --expect torn \
        --lines "$further_lines" --json >"$real" || status=${PIPESTATUS[1]}
    hung "$status" && fail "unsync_demo | snapshot_check: the checker did not end"
    rule=$(report_field "$real" fault rule)
    [[ $status == 0 || $rule == short-stream ]] ||
      fail "unsync_demo | snapshot_check --expect torn: $(cat "$real")"
    missing=$(missing_kinds "$kinds" "$real")
    [[ -z $missing ]] ||
      fail "$2: the sample shows lines of spread $(paste -sd ' ' <<<"$missing"), which a real" \
        "run does not, in $lines lines nor in up to $further_lines lines or $further_seconds s" \
        "more (it shows spreads $(report_field "$real" spread))"
  fi
  echo "$2: the sample keeps the torn rules with $torn torn lines; a real run shows its" \
    "spreads ($kinds) too"
}

checked_labels=" "
for document in "${documents[@]}"; do
  dir=$WORK_DIR/$(basename "$document").samples
  mkdir -p "$dir"
  # Each sample to a file of its own, named by its number and label; a label with no indented
  # block after it is an empty file.
  awk -v dir="$dir" '
    match($0, /^<!-- sample: [^ ]+ -->$/) {
      label = substr($0, 14, length($0) - 17); file = dir "/" ++n "." label
      printf "" >file; inside = 1; next
    }
    inside && /^    / { print substr($0, 5) >>file; next }
    { inside = 0 }' "$document"
  found=0
  for sample in "$dir"/*; do
    [[ -e $sample ]] || continue
    found=$((found + 1))
    label=${sample##*/} label=${label#*.}
    where="$document, sample $found ($label)"
    [[ -s $sample ]] || fail "$where: no indented block after its label"
    case $label in
      event_demo) check_event_demo "$sample" "$where" ;;
      unsync_demo) check_unsync_demo "$sample" "$where" ;;
      *) fail "$where: no check for a sample labelled '$label'" ;;
    esac
    checked_labels+="$label "
  done
done
for label in unsync_demo event_demo; do
  [[ $checked_labels == *" $label "* ]] ||
    fail "no sample of $label ('<!-- sample: $label -->' before an indented block) in" \
      "${documents[*]}"
done
echo "ok: the samples in ${documents[*]##*/} are what the programs print"
