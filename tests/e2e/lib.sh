# Helpers for the end-to-end tests. RUNNER, when set, is the emulator that runs the programs of a
# cross build ("wine"); each test takes the programs' paths as arguments.
set -euo pipefail
RUNNER=${RUNNER:-}
WORK_DIR=$(mktemp -d)
trap 'rm -rf "$WORK_DIR"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs a program of the build, through the emulator if there is one.
run() {
  # shellcheck disable=SC2086  # RUNNER is a command and its words
  $RUNNER "$@"
}

# expect_contains FILE TEXT: FILE holds TEXT.
expect_contains() {
  grep -qF -- "$2" "$1" || fail "$1 lacks '$2'; it holds: $(head -c 2000 "$1")"
}

is_windows_build() { [[ $RUNNER == *wine* ]]; }
