#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ (or $FUZZ_BUILD_DIR) and runs each
# on its seed corpus in fuzz/corpus/ for a short fixed time (default 20 s, or the first
# argument, in seconds). Any crash, leak, time-out or memory blow-up fails the script; the
# input that caused it is left in the build directory's fuzz-artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-20}
targets=(fuzz_catalogue_wire fuzz_probe_output fuzz_text_decode fuzz_host_request fuzz_host_catalogue)

CC=clang CXX=clang++ cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOOLBOX_FUZZ=ON -DTOOLBOX_BUILD_TESTS=OFF -DTOOLBOX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target fuzz_targets

artifacts=$build_dir/fuzz-artifacts
mkdir -p "$artifacts"
# Qt's frames are only named with the slow unwinder (see tests/sanitizers/lsan.supp).
export ASAN_OPTIONS=fast_unwind_on_malloc=0
export LSAN_OPTIONS=suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0
export QT_QPA_PLATFORM=offscreen
for target in "${targets[@]}"; do
  # New inputs go to a scratch folder, so the seed corpus in the repository stays as it is.
  scratch=$(mktemp -d)
  echo "fuzzing $target for $seconds s"
  if ! "$build_dir/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
       "$scratch" "$root/fuzz/corpus/$target" >"$artifacts/$target.log" 2>&1; then
    tail -n 60 "$artifacts/$target.log"
    rm -rf "$scratch"
    echo "fuzz target $target failed; the input is in $artifacts"
    exit 1
  fi
  grep -E "^stat::(number_of_executed_units|peak_rss_mb)" "$artifacts/$target.log" | tr '\n' ' '
  echo
  rm -rf "$scratch"
done
