#!/bin/sh
# Builds and runs the download benchmark: a 1 GiB file from the reference host, the card's
# worker and progress dialog against `curl -o`, and the peak memory.
#   bench/run_download_bench.sh [BUILD_DIR] [bench_download options, e.g. --mib 256 --rounds 5]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
[ $# -gt 0 ] && shift
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target bench_download toolbox_host
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$build/bench/bench_download" "$@"
