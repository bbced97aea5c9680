#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite through ctest. Then the same
# suite again built with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/), the
# thread-heavy tests built with ThreadSanitizer (build-tsan/), and every fuzz target for a
# short while (build-fuzz/). The plain suite runs first, so a plain failure is reported fast.
# Last, when a Windows SDK of the current key is at hand (scripts/windows/build_sdk.sh), the
# Windows cross build and its check under Wine; without one, a line says it was skipped.
# Each step prints how long it took.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
sanitizers=$root/tests/sanitizers

# step NAME COMMAND...: runs one step and prints its time.
step() {
  local name=$1 start=$SECONDS
  shift
  echo "==> $name"
  "$@"
  echo "==> $name: $((SECONDS - start)) s"
}

# run_suite BUILD_DIR [ctest arguments]: the tests of one build, two at a time.
run_suite() {
  local dir=$1
  shift
  (cd "$dir" && ctest --output-on-failure -j2 --timeout 900 "$@")
}

# build_into BUILD_DIR TARGET [cmake arguments]: configures and builds one target.
build_into() {
  local dir=$1 target=$2
  shift 2
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOOLBOX_BUILD_BENCH=OFF "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)" --target "$target"
}

# Any report ends the process with an error, so the test fails. The slow unwinder names the
# frames inside Debian's Qt, which the leak suppressions match on.
# Qt's xcb plugin asks GLX for every window's visual, which loads Mesa's software driver; libGLX
# unloads that driver at exit with allocations of its own still held, and by the time of the
# report the library is gone, so its frames cannot be named, let alone suppressed. The program
# draws nothing with OpenGL: the programs these tests start go without Qt's GLX integration.
asan_suite() {
  QT_XCB_GL_INTEGRATION=none \
  ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:fast_unwind_on_malloc=0 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  LSAN_OPTIONS=suppressions=$sanitizers/lsan.supp:print_suppressions=0 \
    run_suite "$root/build-asan"
}

tsan_suite() {
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$sanitizers/tsan.supp \
    run_suite "$root/build-tsan" -L threads
}

bash "$root/scripts/install_deps.sh"
step "build" bash "$root/scripts/build.sh"
step "test suite" run_suite "$build_dir"
step "ASan+UBSan build" build_into "$root/build-asan" all -DTOOLBOX_SANITIZE=ON
step "ASan+UBSan test suite" asan_suite
step "TSan build" build_into "$root/build-tsan" thread_tests -DTOOLBOX_TSAN=ON
step "TSan thread tests" tsan_suite
step "fuzz targets" bash "$root/scripts/fuzz.sh" 20

# The Windows SDK takes more than an hour to build, so it is never built here: only looked for
# (a file test, plus unpacking a shared tarball of the same key when there is one).
if bash "$root/scripts/windows/build_sdk.sh" --if-available >/dev/null; then
  bash "$root/scripts/install_deps.sh" windows
  step "Windows cross build" bash "$root/scripts/windows/build.sh"
  step "Windows check under Wine" bash "$root/scripts/windows/check.sh"
else
  echo "==> Windows check skipped: no Windows SDK $(bash "$root/scripts/windows/build_sdk.sh" --key) here; build it with: bash scripts/windows/build_sdk.sh"
fi
