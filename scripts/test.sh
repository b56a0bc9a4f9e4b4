#!/usr/bin/env bash
# Sets up and builds tolvar, runs the whole test suite through ctest, then
# fuzzes every input path for 30 seconds each (scripts/fuzz.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
build_dir=${TOLVAR_BUILD_DIR:-$here/build}
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)"
"$here/scripts/fuzz.sh" 30
