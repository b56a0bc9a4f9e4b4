#!/usr/bin/env bash
# Sets up and builds tolvar, then runs the benchmark and prints its table:
# whole analyses of generated packages (as a directory and as a ZIP) against
# the parsing floor, and the hostile shapes, with peak memory per case.
# Arguments go to the benchmark: --quick (a tenth of the sizes, one run per
# case), --only CASE (repeatable).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
build_dir=${TOLVAR_BUILD_DIR:-$here/build}
cmake --build "$build_dir" --target tolvar_bench
exec "$build_dir/tolvar_bench" "$@"
