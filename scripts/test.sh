#!/usr/bin/env bash
# Sets up and builds tolvar, fuzzes every input path for 30 seconds each
# (scripts/fuzz.sh), checks the parallel analysis for data races
# (scripts/tsan.sh), then runs the whole test suite through ctest, the
# validation of SARIF logs by the SARIF SDK's own validator included.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh" --test-tools
"$here/scripts/fuzz.sh" 30
"$here/scripts/tsan.sh"
build_dir=${TOLVAR_BUILD_DIR:-$here/build}
# The SARIF validation test fails, rather than skips, without the validator.
export TOLVAR_REQUIRE_SARIF_VALIDATOR=1
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)"
