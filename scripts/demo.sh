#!/usr/bin/env bash
# Installs what is missing, builds the program and the reference service host (not the tests or
# benchmarks), starts the host with the demo catalogue and opens the launcher against it. The
# host stops when the window closes. Without a display it runs under Xvfb, saves a screenshot of
# the window and ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build}
screenshot=${SCREENSHOT:-$root/demo-screenshot.png}

# Only the program and the host: the tests and benchmarks are scripts/test.sh's to build.
bash "$root/scripts/install_deps.sh" demo
BUILD_TARGETS="toolbox toolbox_host" bash "$root/scripts/build.sh"
sh "$root/scripts/make_demo_media.sh"
# The host listens where the build told the program to look.
port=$(sed -n 's/^REFERENCE_HOST_PORT:STRING=//p' "$build_dir/CMakeCache.txt")
port=${port:-18765}

state_dir=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$state_dir"
}
trap cleanup EXIT

"$build_dir/host/toolbox_host" serve --catalogue "$root/host/demo" --port "$port" \
  --db "$state_dir/feedback.sqlite" >"$state_dir/host.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  grep -q listening "$state_dir/host.log" 2>/dev/null && break
  sleep 0.1
done
grep -q listening "$state_dir/host.log" || { cat "$state_dir/host.log"; echo "the service host did not start"; exit 1; }

if [ -n "${DISPLAY:-}" ]; then
  "$build_dir/src/qorvane-toolbox"
  exit 0
fi

display=:$((90 + RANDOM % 9))
Xvfb "$display" -screen 0 1440x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

SDL_AUDIODRIVER=dummy "$build_dir/src/qorvane-toolbox" &
app=$!
pids+=($app)
window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$app" | head -n 1)
sleep 3  # let the poster arrive and the first paint settle
import -window "$window" "$screenshot"
echo "screenshot written to $screenshot"
