#!/usr/bin/env bash
# The host side by side with nginx serving the same export (deploy/nginx), measured from outside:
#   - keep-alive throughput with wrk at 1 and 64 connections, on two catalogue answers and a picture;
#   - a normal request while 500 idle connections and 8 slow clients are held;
#   - the memory a 100 MB chunked upload costs.
# Prints key=value lines for bench/report.py; progress goes to standard error.
#   bench/run_host_bench.sh [BUILD_DIR]
# Environment: DURATION=seconds per wrk run (default 5); HOST_EXE=the toolbox_host to measure
# (default BUILD_DIR's; the export is always made by BUILD_DIR's).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
duration=${DURATION:-5}
exporter=$build/host/toolbox_host
host_exe=${HOST_EXE:-$exporter}
nginx_exe=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_for_port() {
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  return 1
}

host_port=$(free_port)
nginx_port=$(free_port)
public_url=http://127.0.0.1:$nginx_port

# The host answers with the same addresses as the export, so both serve identical bytes.
"$exporter" export --catalogue "$root/host/demo" --out "$work/export" --public-url "$public_url" >&2
chmod -R a+rX "$work"
"$host_exe" serve --catalogue "$root/host/demo" --port "$host_port" --db "$work/feedback.sqlite" \
  --public-url "$public_url" > "$work/host.log" 2> "$work/host.err" &
host_pid=$!
pids+=("$host_pid")
mkdir -p "$work/run"
bash "$root/deploy/render_nginx_conf.sh" --listen "127.0.0.1:$nginx_port" --export "$work/export" \
  --run-dir "$work/run" --host "127.0.0.1:$host_port" > "$work/nginx.conf"
"$nginx_exe" -p "$work/run" -c "$work/nginx.conf" -e "$work/run/error.log" -g 'daemon off;' &
nginx_pid=$!
pids+=("$nginx_pid")
wait_for_port "$host_port"
wait_for_port "$nginx_port"

# wrk_rps PORT CONNECTIONS PATH: requests per second over keep-alive connections.
wrk_rps() {
  local threads=$(( $2 < 2 ? 1 : 2 ))
  wrk -t"$threads" -c"$2" -d"${duration}s" "http://127.0.0.1:$1$3" 2>&1 \
    | awk '/^Requests\/sec:/ {print $2} /Non-2xx/ {print "non-2xx answers: " $0 > "/dev/stderr"}'
}

echo "host_exe=$host_exe"
echo "duration_s=$duration"
for target in "nav_items:/api.php?action=nav_items" "tool_data:/api.php?action=tool_data" \
              "picture:/media/pictures/poster.png"; do
  name=${target%%:*}
  path=${target#*:}
  for connections in 1 64; do
    echo "==> $name, $connections connection(s)" >&2
    echo "host.$name.c$connections.ours_rps=$(wrk_rps "$host_port" "$connections" "$path")"
    echo "host.$name.c$connections.nginx_rps=$(wrk_rps "$nginx_port" "$connections" "$path")"
  done
done

echo "==> 500 idle connections and 8 slow clients" >&2
python3 "$root/bench/host_attacks.py" held --port "$host_port" --name host.ours
python3 "$root/bench/host_attacks.py" held --port "$nginx_port" --name host.nginx

echo "==> a 100 MB chunked upload" >&2
nginx_workers=$(pgrep -P "$nginx_pid" | paste -sd, -)
python3 "$root/bench/host_attacks.py" chunked --port "$host_port" --name host.ours --pids "$host_pid"
python3 "$root/bench/host_attacks.py" chunked --port "$nginx_port" --name host.nginx --pids "$nginx_pid,$nginx_workers"
