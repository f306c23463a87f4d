# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Shared by the package checks: runs the end-to-end pipeline check of the build's tests
# (tests/e2e/demo_pipeline.sh) on the programs of an unpacked package. The end-to-end tests'
# helpers (tests/e2e/lib.sh) give the strict mode, fail and the scratch folder.
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/lib.sh"
# Every script's scratch space, gone when it ends.
# shellcheck disable=SC2034  # for the package scripts that source this
scratch=$WORK_DIR

# Seconds a step of a pipeline may take: far more than 100000 lines need, even under Wine on a
# loaded machine.
readonly PIPELINE_LIMIT=180

# run_pipelines BIN_DIR SUFFIX [RUNNER...]: BIN_DIR/unsync_demo$SUFFIX into snapshot_check
# --expect torn, event_demo$SUFFIX into --expect sequence, 100000 lines each, started through
# RUNNER (Wine, say) if given, as the build's tests run them.
run_pipelines() {
  local bin_dir=$1 suffix=$2
  shift 2
  local pipeline_check
  pipeline_check=$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/demo_pipeline.sh
  for pair in unsync_demo:torn event_demo:sequence; do
    local demo=${pair%%:*} expect=${pair#*:}
    RUNNER="$*" E2E_LIMIT=$PIPELINE_LIMIT timeout 900 bash "$pipeline_check" \
      "$bin_dir/$demo$suffix" "$bin_dir/snapshot_check$suffix" "$expect" 100000 ||
      fail "$demo | snapshot_check --expect $expect --lines 100000, from the package"
  done
}
