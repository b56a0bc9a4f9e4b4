#!/usr/bin/env bash
# Sets up and builds tolvar, then analyses the bundled sample extension.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh"
build_dir=${TOLVAR_BUILD_DIR:-$here/build}
cd "$here"
status=0
"$build_dir/tolvar" examples/sample-extension "$@" || status=$?
exit $status
