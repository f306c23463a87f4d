#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The files that the documents name are there: each relative link, and each path in backquotes
# that starts in one of the source tree's own folders, names a file or folder of the tree (a
# pattern such as `man/*.1` at least one), so that a file renamed or removed cannot leave a
# document pointing at nothing. Paths are taken from the top of the tree, as the documents at the
# top write them; a document further down is read from its own folder.
# Usage: .ci/document_paths.sh [DOCUMENT...]   (default: every *.md file that git knows)
set -euo pipefail
cd "$(dirname "$0")/.."
if (($# == 0)); then
  mapfile -t documents < <(git ls-files '*.md')
else
  documents=("$@")
fi

missing=0 checked=0
for document in "${documents[@]}"; do
  folder=$(dirname "$document")
  # Links [text](target), but not to the web or to a heading, are relative to the document;
  # `folder/...` in backquotes is relative to the top.
  while IFS= read -r path; do
    checked=$((checked + 1))
    # shellcheck disable=SC2206  # the path may be a pattern, to be expanded
    matches=($path)
    if [[ ! -e ${matches[0]} ]]; then
      echo "FAIL: $document names $path, which is not in the source tree" >&2
      missing=$((missing + 1))
    fi
  done < <(
    grep -oE '\]\([^)#]+\)' "$document" | sed -E "s|^\]\(|$folder/|; s/\)$//" |
      grep -vE '^[^/]*/[a-z]+:' || true
    # shellcheck disable=SC2016  # the backquotes are Markdown's
    grep -oE '`(\.ci|bench|cmake|man|src|tests|tools|verify)/[^` ]*`' "$document" | tr -d '`' ||
      true
  )
done
((missing == 0)) || exit 1
echo "ok: the $checked paths that ${#documents[@]} documents name are in the source tree"
