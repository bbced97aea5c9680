#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR), with any extra cmake arguments given.
# BUILD_TARGETS, when set, names the targets to build (space-separated); otherwise everything
# is built, the tests and benchmarks included.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
targets=()
[ -n "${BUILD_TARGETS:-}" ] && read -r -a targets <<< "$BUILD_TARGETS"
if [ ${#targets[@]} -gt 0 ]; then
  cmake --build "$build_dir" -j"$(nproc)" --target "${targets[@]}"
else
  cmake --build "$build_dir" -j"$(nproc)"
fi
