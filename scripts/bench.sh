#!/usr/bin/env bash
# Installs what is missing, builds, runs every benchmark in bench/ and prints one table: each
# figure, the peer's figure from the same run (curl, ffplay, mpv, the ffmpeg tool decoding alone),
# their ratio and the target, marked met or missed. Each benchmark's own report is kept in
# $BUILD_DIR/bench-report/.
# Environment: BUILD_DIR (default build/); RUNS=N playback runs, median taken (default 1);
# ROUNDS=N download rounds, best taken (default 3); REPS=N card repetitions, best taken (default 7);
# HOST_DURATION=seconds of each wrk run of the host benchmark (default 5); PINYIN_REPS=N searches of
# each pinyin keyword, best taken (default 15).
# Progress goes to standard error, the table to standard output.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
out=$build_dir/bench-report

# The peers and the tools the benchmark scripts call, apart from what the build and the tests need.
bench_packages=(curl mpv ffmpeg time python3 wrk libx11-dev)
bash "$root/scripts/install_deps.sh" >&2
missing=()
for package in "${bench_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing for the benchmarks: ${missing[*]}" >&2
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -q >&2
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
fi

BUILD_DIR=$build_dir bash "$root/scripts/build.sh" >&2
mkdir -p "$out"
rm -f "$out"/*.log "$out/load.txt"

# The machine may be busy with other work; its load is sampled for the report.
(
  while true; do
    echo "$SECONDS $(cut -d' ' -f1-3 /proc/loadavg)" >> "$out/load.txt"
    sleep 10
  done
) &
sampler=$!
trap 'kill "$sampler" 2>/dev/null || true' EXIT

failed=()
# run NAME COMMAND...: one benchmark, its output into NAME.log.
run() {
  local name=$1 start=$SECONDS
  shift
  echo "==> $name benchmark (load $(cut -d' ' -f1-3 /proc/loadavg))" >&2
  if ! "$@" > "$out/$name.log" 2> "$out/$name.err"; then
    failed+=("$name")
    echo "==> $name benchmark FAILED, see $out/$name.log and $name.err" >&2
  fi
  echo "==> $name: $((SECONDS - start)) s" >&2
}

# A tmpfs keeps the disk's write-back out of the download figures; it needs room for the
# served file, curl's copy and the card's copy (each also when resuming after a cut).
download_tmp=${TMPDIR:-/tmp}
if [ -d /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR == 2 {print $4}')" -gt $((4 * 1024 * 1024)) ]; then
  download_tmp=/dev/shm
fi

export QT_QPA_PLATFORM=offscreen
run catalogue "$build_dir/bench/bench_catalogue" --reps "${REPS:-7}"
# The tool page again in fresh processes: on a shared virtual machine a whole process now and
# then runs a third to a half slower than the next (the same code, the same load), which no
# number of repetitions inside it can take out. The report takes the best process and shows
# every one.
page_logs=()
for n in 2 3; do
  run "catalogue_page_$n" "$build_dir/bench/bench_catalogue" --reps "${REPS:-7}" --only page
  page_logs+=(--catalogue-page "$out/catalogue_page_$n.log")
done
run download "$build_dir/bench/bench_download" --mib 1024 --rounds "${ROUNDS:-3}" --tmp "$download_tmp"
# The clips are kept in the build folder, so that later runs skip the encoding.
run playback env RUNS="${RUNS:-1}" PLAYERS="ours ffplay mpv floor" CLIP_DIR="$build_dir/bench-clips" \
  bash "$root/bench/run_playback_bench.sh" "$build_dir"
run host env DURATION="${HOST_DURATION:-5}" bash "$root/bench/run_host_bench.sh" "$build_dir"
run hostile "$build_dir/bench/bench_hostile"
run proxy "$build_dir/bench/bench_proxy"
run pinyin "$build_dir/bench/bench_pinyin" --reps "${PINYIN_REPS:-15}"
echo "$SECONDS $(cut -d' ' -f1-3 /proc/loadavg)" >> "$out/load.txt"

notes=("download into $download_tmp" "$(nproc) cores; uptime at the end:$(uptime)")
[ ${#failed[@]} -gt 0 ] && notes+=("failed to run: ${failed[*]} (see $out)")
note_args=()
for note in "${notes[@]}"; do note_args+=(--note "$note"); done
python3 "$root/bench/report.py" --catalogue "$out/catalogue.log" "${page_logs[@]}" --download "$out/download.log" \
  --playback "$out/playback.log" --host "$out/host.log" --hostile "$out/hostile.log" --proxy "$out/proxy.log" --pinyin "$out/pinyin.log" --load "$out/load.txt" \
  "${note_args[@]}" | tee "$out/table.txt"
[ ${#failed[@]} -eq 0 ]
