#!/usr/bin/env bash
# Fuzzes every input path for SECONDS each (default 60): sets up as
# scripts/setup.sh does, builds the libFuzzer targets of fuzz/ with Clang,
# AddressSanitizer and UndefinedBehaviorSanitizer into build-fuzz/, and runs
# each on a working copy of its seed corpus (fuzz/corpus/<target>, plus the
# inputs in fuzz/regressions/<target>) kept under build-fuzz/runs/, with the
# token dictionary fuzz/dict/<target>.dict where there is one. Exits
# non-zero when a target finds a crash, a leak, a hang or a sanitizer report,
# naming the file that holds the input.
set -euo pipefail
seconds=${1:-60}
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${TOLVAR_BUILD_DIR:-$here/build}
fuzz_build=${TOLVAR_FUZZ_BUILD_DIR:-$here/build-fuzz}
targets=(metadata archive analyze render schema)

"$here/scripts/setup.sh"
if [ ! -f "$fuzz_build/build.ninja" ]; then
  cmake -S "$here" -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTOLVAR_FUZZ=ON -DBUILD_TESTING=OFF \
    -DTOLVAR_DEPS_DIR="$build_dir/_deps" >/dev/null
fi
cmake --build "$fuzz_build" --target "${targets[@]/#/fuzz_}"

symbolizer=$(command -v llvm-symbolizer-14 || command -v llvm-symbolizer || true)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1${symbolizer:+:external_symbolizer_path=$symbolizer}}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for target in "${targets[@]}"; do
  run=$fuzz_build/runs/$target
  mkdir -p "$run/corpus" "$run/artifacts"
  for seeds in "$here/fuzz/corpus/$target" "$here/fuzz/regressions/$target"; do
    [ -d "$seeds" ] && find "$seeds" -maxdepth 1 -type f -exec cp -f {} "$run/corpus/" \;
  done
  dict=()
  [ -f "$here/fuzz/dict/$target.dict" ] && dict=(-dict="$here/fuzz/dict/$target.dict")
  echo "fuzz: $target for ${seconds}s"
  if "$fuzz_build/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "${dict[@]}" \
      -print_final_stats=1 -artifact_prefix="$run/artifacts/" "$run/corpus" >"$run/log" 2>&1; then
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$run/log" | sed "s/^/fuzz: $target: /"
  else
    tail -n 60 "$run/log"
    artifact=$(grep -oE "(Test unit written to|written to) [^ ]+" "$run/log" | tail -n 1 | awk '{print $NF}' || true)
    echo "fuzz: $target FAILED; input: ${artifact:-see $run/log}" >&2
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failures in ${failed[*]} (inputs under $fuzz_build/runs/<target>/artifacts)" >&2
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets ran ${seconds}s each without a failure"
