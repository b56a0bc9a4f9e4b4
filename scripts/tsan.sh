#!/usr/bin/env bash
# Checks the analysis's parallel work for data races: sets up as
# scripts/setup.sh does, builds the test program with ThreadSanitizer into
# build-tsan/, and runs the tests that analyse whole packages (reading,
# parsing and modelling files side by side, and packages side by side).
# Arguments replace the default test filter. Exits non-zero on a failed test
# or a race report.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${TOLVAR_BUILD_DIR:-$here/build}
tsan_build=${TOLVAR_TSAN_BUILD_DIR:-$here/build-tsan}
filter=${1:-'Parallel*:Reachability.*:Driver.*:*GoldenPackage*:Batch.*'}

"$here/scripts/setup.sh"
if [ ! -f "$tsan_build/build.ninja" ]; then
  cmake -S "$here" -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DTOLVAR_DEPS_DIR="$build_dir/_deps" >/dev/null
fi
cmake --build "$tsan_build" --target tolvar_tests
# The tests find their fixtures relative to the source tree.
cd "$here"
TSAN_OPTIONS="halt_on_error=1 exitcode=66" "$tsan_build/tolvar_tests" --gtest_filter="$filter" --gtest_brief=1
