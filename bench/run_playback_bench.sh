#!/usr/bin/env bash
# Playback benchmark: our player widget, ffplay and mpv on the same generated clips (20 s, 30 fps,
# H.264 + AAC, 1280x720 and 1920x1080), served by the reference host over loopback, each in an
# 880x530 window on one Xvfb, the sound going to SDL's dummy driver (ffplay, ours) or mpv's null
# output. Prints CPU seconds of the whole process, frames, drops, the time to the first picture
# and, for our player, the sound-to-picture offset on a flash-and-beep clip. The decoding floor
# is the ffmpeg tool decoding the same clips from the same host on one thread into nothing
# (`ffmpeg -threads 1 -i URL -f null -`), run beside the players.
#
# Usage: bench/run_playback_bench.sh [BUILD_DIR]        (default: ./build)
# Environment: CLIP_DIR=DIR keeps the generated clips there for later runs; RUNS=N repeats every
# measurement N times (default 1) and reports the median; KEEP=1 keeps the work directory;
# PLAYERS="ours ffplay mpv floor" plays only those of ours, ours_hint, ours_1thread, ffplay, mpv
# and floor (default all). The report ends with a block of key=value lines for scripts/bench.sh.
# Needs: ffmpeg, ffplay, mpv, Xvfb, python3; targets toolbox_host and bench_playback built.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(cd "${1:-$root/build}" && pwd)
bench=$build/bench/bench_playback
host=$build/host/toolbox_host
runs=${RUNS:-1}
read -r -a players <<< "${PLAYERS:-ours ours_hint ours_1thread ffplay mpv floor}"
for player in "${players[@]}"; do
    case $player in
        ours | ours_hint | ours_1thread | ffplay | mpv | floor) ;;
        *) echo "unknown player: $player" >&2; exit 2 ;;
    esac
done
seconds=20
fps=30
frames=$((seconds * fps))

for tool in ffmpeg ffplay mpv Xvfb python3; do
    command -v "$tool" > /dev/null || { echo "missing: $tool" >&2; exit 1; }
done
for exe in "$bench" "$host"; do
    [ -x "$exe" ] || { echo "not built: $exe" >&2; exit 1; }
done

work=$(mktemp -d /tmp/playback-bench.XXXXXX)
clips=${CLIP_DIR:-$work/clips}
mkdir -p "$clips" "$work/cat/media" "$work/cat/icons" "$work/out"
host_pid=""
xvfb_pid=""
cleanup() {
    [ -n "$host_pid" ] && kill "$host_pid" 2> /dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2> /dev/null || true
    if [ "${KEEP:-0}" = 1 ]; then echo "work directory kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# --- clips ---------------------------------------------------------------------------------
# x264's default settings (preset medium), as an ordinary encode would have them.
make_clip() {  # name width height sync(0|1)
    local out=$clips/$1.mp4 video audio filter=()
    [ -s "$out" ] && return 0
    video="testsrc2=size=${2}x${3}:rate=$fps:duration=$seconds"
    if [ "$4" = 1 ]; then
        # A white picture and a 50 ms 1 kHz beep at the start of every second.
        audio="aevalsrc='if(lt(mod(t\\,1)\\,0.05)\\,0.8*sin(2*PI*1000*t)\\,0)':s=48000:d=$seconds"
        filter=(-vf "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='eq(mod(n\\,$fps)\\,0)'")
    else
        audio="sine=frequency=440:sample_rate=48000:duration=$seconds"
    fi
    echo "making $1 ..." >&2
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "$video" -f lavfi -i "$audio" "${filter[@]}" \
        -c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 128k -t "$seconds" -movflags +faststart "$out.part.mp4"
    mv "$out.part.mp4" "$out"
}
make_clip c720 1280 720 0
make_clip c1080 1920 1080 0
make_clip sync720 1280 720 1

# --- the reference host ----------------------------------------------------------------------
for clip in c720 c1080 sync720; do
    ln "$clips/$clip.mp4" "$work/cat/media/$clip.mp4" 2> /dev/null || cp "$clips/$clip.mp4" "$work/cat/media/"
done
printf '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"/>\n' > "$work/cat/icons/bench.svg"
cat > "$work/cat/catalogue.json" << 'EOF'
{"sections": [{"name": "会员登录区域", "icon": "icons/bench.svg", "cards": [
  {"icon_bg_color": "#165dff", "icon_emoji": "🎬", "title": "720p", "description": "bench",
   "action_type": "video", "action_value": "media/c720.mp4"}]}]}
EOF
"$host" serve --catalogue "$work/cat" --port 0 > "$work/host.out" 2> "$work/host.err" &
host_pid=$!
base=""
for _ in $(seq 100); do
    base=$(head -n 1 "$work/host.out" 2> /dev/null | sed -n 's/^listening on //p')
    [ -n "$base" ] && break
    sleep 0.05
done
[ -n "$base" ] || { echo "host did not start:" >&2; cat "$work/host.err" >&2; exit 1; }

# --- the display -----------------------------------------------------------------------------
display=""
for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
done
Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.05; done
export DISPLAY=":$display"
export XDG_RUNTIME_DIR=$work
echo "host $base, display $DISPLAY, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)" >&2

# mpv reports its drops through a script.
cat > "$work/drops.lua" << 'EOF'
local last = {}
mp.observe_property("frame-drop-count", "number", function(_, v) if v then last.vo = v end end)
mp.observe_property("decoder-frame-drop-count", "number", function(_, v) if v then last.dec = v end end)
mp.register_event("shutdown", function()
    io.stdout:write(string.format("frames_dropped=%d\n", (last.vo or 0) + (last.dec or 0)))
    io.stdout:flush()
end)
EOF

# --- players; each run writes key=value lines ------------------------------------------------
time_to_kv() {  # GNU time output "user sys" -> cpu_self
    awk '{printf "cpu_self=%.3f\n", $1 + $2}' "$1"
}
run_ours() {  # out clip [bench options]
    local out=$1 clip=$2
    shift 2
    SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=xcb "$bench" "$base/media/$clip.mp4" "$@" > "$out" 2> "$out.err" || true
}
run_ffplay() {  # out clip
    SDL_AUDIODRIVER=dummy /usr/bin/time -f "%U %S" -o "$1.time" \
        ffplay -hide_banner -autoexit -x 880 -y 530 "$base/media/$2.mp4" > /dev/null 2> "$1.err" || true
    {
        time_to_kv "$1.time"
        # The status line's "fd=" counts early and late drops together.
        tr '\r' '\n' < "$1.err" | sed -n 's/.*fd= *\([0-9]*\).*/frames_dropped=\1/p' | tail -n 1
    } > "$1"
}
run_floor() {  # out clip: decoding alone, one thread, nothing shown or played
    /usr/bin/time -f "%U %S" -o "$1.time" \
        ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -i "$base/media/$2.mp4" -f null - \
        > /dev/null 2> "$1.err" || true
    time_to_kv "$1.time" > "$1"
}
run_mpv() {  # out clip
    /usr/bin/time -f "%U %S" -o "$1.time" \
        mpv --no-config --ao=null --geometry=880x530 --script="$work/drops.lua" "$base/media/$2.mp4" \
        > "$1.log" 2> "$1.err" || true
    { time_to_kv "$1.time"; grep '^frames_dropped=' "$1.log" | tail -n 1; } > "$1"
}

for run in $(seq "$runs"); do
    for clip in c720 c1080; do
        for player in "${players[@]}"; do
            out=$work/out/$clip.$player.$run
            echo "run $run: $player on $clip" >&2
            case $player in
                ours) run_ours "$out" "$clip" ;;
                ours_hint) run_ours "$out" "$clip" --size-hint ;;
                ours_1thread) run_ours "$out" "$clip" --decoder-threads 1 ;;
                ffplay) run_ffplay "$out" "$clip" ;;
                mpv) run_mpv "$out" "$clip" ;;
                floor) run_floor "$out" "$clip" ;;
            esac
        done
    done
    echo "run $run: ours on sync720 (disk audio)" >&2
    out=$work/out/sync720.ours.$run
    SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/disk_audio.raw" QT_QPA_PLATFORM=xcb \
        "$bench" "$base/media/sync720.mp4" --watch-audio "$work/disk_audio.raw" > "$out" 2> "$out.err" || true
done

# --- report ----------------------------------------------------------------------------------
python3 - "$work/out" "$runs" "$frames" "${players[@]}" << 'EOF'
import math, statistics, sys, pathlib
out, runs, frames = pathlib.Path(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
chosen = sys.argv[4:]
figures = []  # key=value lines, printed last

def load(clip, player):
    rows = []
    for run in range(1, runs + 1):
        kv = {}
        path = out / f"{clip}.{player}.{run}"
        if path.exists():
            for line in path.read_text().splitlines():
                if "=" in line:
                    key, value = line.split("=", 1)
                    kv[key] = value
        rows.append(kv)
    return rows

def med(rows, key):
    values = []
    for kv in rows:
        try:
            values.append(float(kv[key]))
        except (KeyError, ValueError):
            pass
    return statistics.median(values) if values else float("nan")

def threads(rows, *names):
    return med([{"x": sum(float(v) for k, v in kv.items() if k in names)} for kv in rows], "x")

labels = {"ours": "ours (widget as built)", "ours_hint": "ours + size hint",
          "ours_1thread": "ours, 1 decoder thread", "ffplay": "ffplay", "mpv": "mpv",
          "floor": "floor: ffmpeg -threads 1"}
labels = {player: label for player, label in labels.items() if player in chosen}
for clip, title in (("c720", "1280x720"), ("c1080", "1920x1080")):
    data = {p: load(clip, p) for p in labels}
    ffplay_cpu = med(data["ffplay"], "cpu_self") if "ffplay" in data else float("nan")
    mpv_cpu = med(data["mpv"], "cpu_self") if "mpv" in data else float("nan")
    floor_cpu = med(data["floor"], "cpu_self") if "floor" in data else float("nan")
    print(f"\n{title}, {frames} frames, median of {runs} run(s)")
    print(f"{'player':26} {'CPU s':>6} {'/ffplay':>7} {'/mpv':>6} {'/floor':>6} {'shown':>9} {'dropped':>7}  "
          f"first picture s (probe | open+decode, side by side); probe's report to first picture handed "
          f"over / shown, ms")
    for player, label in labels.items():
        rows = data[player]
        cpu = med(rows, "cpu_self") + (med(rows, "cpu_children") if player.startswith("ours") else 0.0)
        if player == "floor":
            figures.append(f"{clip}.floor.cpu_s={cpu:.3f}")
            print(f"{label:26} {cpu:6.2f} {cpu / ffplay_cpu:7.2f} {cpu / mpv_cpu:6.2f} {1.0:6.2f}")
            continue
        dropped = med(rows, "frames_dropped")
        shown = med(rows, "frames_shown") if player.startswith("ours") else frames - dropped
        first = "n/a"
        key = f"{clip}.{player}."
        figures.extend([f"{key}cpu_s={cpu:.3f}", f"{key}dropped={dropped:.0f}", f"{key}shown={shown:.0f}"])
        if player.startswith("ours"):
            # The engine opens and decodes while the probe runs; the first picture follows the
            # later of the two.
            probe = med(rows, "load_to_probe_report")
            opened = med(rows, "engine_open") + med(rows, "engine_probe")
            decode = med(rows, "engine_first_decode")
            handed = med(rows, "report_to_first_frame") * 1000
            painted = med(rows, "report_to_first_paint") * 1000
            first = (f"{med(rows, 'load_to_first_frame'):.2f} ({probe:.2f} | {opened:.2f}+{decode:.2f}); "
                     f"{handed:.0f} / {painted:.0f}")
            figures.extend([f"{key}first_picture_s={med(rows, 'load_to_first_frame'):.3f}",
                            f"{key}probe_s={probe:.3f}", f"{key}open_s={opened:.3f}", f"{key}decode_s={decode:.3f}",
                            f"{key}report_to_first_frame_ms={handed:.1f}",
                            f"{key}report_to_first_paint_ms={painted:.1f}"])
        print(f"{label:26} {cpu:6.2f} {cpu / ffplay_cpu:7.2f} {cpu / mpv_cpu:6.2f} {cpu / floor_cpu:6.2f} "
              f"{shown:5.0f}/{frames} {dropped:7.0f}  {first}")
    for player in (p for p in ("ours", "ours_hint", "ours_1thread") if p in data):
        rows = data[player]
        decode = threads(rows, "thread.media-vdec", "thread.media-video")
        worker = threads(rows, "thread.VideoPlayerThre")
        gui = threads(rows, "thread.bench_playback", "thread.Thread_(pooled)", "thread.QXcbEventQueue")
        other = threads(rows, "thread.media-read", "thread.media-audio", "thread.SDLAudioP2", "thread.SDLAudioP1")
        print(f"  {labels[player]}: decoding {decode:.2f}, RGB conversion {med(rows, 'rgb_seconds'):.2f} "
              f"(worker thread in all {worker:.2f}), painter/GUI {gui:.2f}, read+sound {other:.2f}, "
              f"ffprobe {med(rows, 'cpu_children'):.2f}")

rows = load("sync720", "ours")
def values(key):
    found = [float(kv.get(key, "nan")) * 1000 for kv in rows]
    return [v for v in found if not math.isnan(v)]
means, lows, highs = values("av_offset_mean"), values("av_offset_min"), values("av_offset_max")
figures.extend([f"sync720.ours.av_offset_mean_ms={statistics.median(means) if means else float('nan'):.1f}",
                f"sync720.ours.av_offset_min_ms={min(lows) if lows else float('nan'):.1f}",
                f"sync720.ours.av_offset_max_ms={max(highs) if highs else float('nan'):.1f}",
                f"sync720.ours.av_pairs={sum(int(kv.get('av_pairs', 0)) for kv in rows)}",
                f"sync720.ours.dropped={med(rows, 'frames_dropped'):.0f}"])
print(f"\nsound minus picture on the flash-and-beep clip (ours, SDL disk driver, sound timed by the driver's "
      f"writes, picture when handed to the widget; the painter shows it 0-16 ms later):")
for i, kv in enumerate(rows, 1):
    print(f"  run {i}: mean {float(kv.get('av_offset_mean', 'nan')) * 1000:+.0f} ms, "
          f"min {float(kv.get('av_offset_min', 'nan')) * 1000:+.0f} ms, "
          f"max {float(kv.get('av_offset_max', 'nan')) * 1000:+.0f} ms over {kv.get('av_pairs', 0)} beeps "
          f"(device buffer {kv.get('audio_buffer_ms', '?')} ms), frames {kv.get('frames_shown', '?')} shown "
          f"{kv.get('frames_dropped', '?')} dropped")

print()
print(f"runs={runs}")
print(f"frames={frames}")
print("\n".join(figures))
EOF
