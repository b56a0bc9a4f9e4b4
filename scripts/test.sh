#!/usr/bin/env bash
# Sets up and builds tolvar, then runs the whole test suite through ctest.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
build_dir=${TOLVAR_BUILD_DIR:-$here/build}
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)"
