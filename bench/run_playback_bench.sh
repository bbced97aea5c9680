#!/usr/bin/env bash
# Playback benchmark: our player widget, ffplay and mpv on the same generated clips (20 s, 30 fps,
# H.264 + AAC, 1280x720 and 1920x1080), served by the reference host over loopback, each in an
# 880x530 window on one Xvfb, the sound going to SDL's dummy driver (ffplay, ours) or mpv's null
# output. Prints CPU seconds of the whole process, frames, drops, the time to the first picture
# and, for our player, the sound-to-picture offset on a flash-and-beep clip. The decoding floor
# is the ffmpeg tool decoding the same clips from the same host on one thread into nothing
# (`ffmpeg -threads 1 -i URL -f null -`), run beside the players.
#
# Then the overload rows: clips heavier than a small machine decodes, 1920x1080 at 60 fps H.264
# and 3840x2160 at 30 fps HEVC, 20 s each, with a 100 ms white flash and a 50 ms beep at every
# whole second over a quiet tone that never stops. All three players play them the same way:
# the sound through SDL's disk driver (mpv through its SDL output, told to write 16-bit stereo at
# 48 kHz), every write timed by audio_write_log, and the flashes timed as they reach the screen
# by screen_flash_watch; av_sync.py pairs each beep with its flash and finds the gaps in the
# sound. CPU is the whole process's (GNU time), frames shown and dropped the players' own counts
# (ours: the pictures the label painted); ours also has a click posted to its control bar every
# 100 ms, timed until the bar handles it. With "floor", the ffmpeg tool decodes each overload
# clip with every thread, to show how far the machine falls short of real time.
#
# Usage: bench/run_playback_bench.sh [BUILD_DIR]        (default: ./build)
# Environment: CLIP_DIR=DIR keeps the generated clips there for later runs; RUNS=N repeats every
# measurement N times (default 1) and reports the median; KEEP=1 keeps the work directory;
# PLAYERS="ours ffplay mpv floor" plays only those of ours, ours_hint, ours_1thread, ffplay, mpv
# and floor (default all); ours_full (not in the default) plays the overload clips with a decoder
# that never leaves work out. The report ends with a block of key=value lines for scripts/bench.sh.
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
        ours | ours_hint | ours_1thread | ours_full | ffplay | mpv | floor) ;;
        *) echo "unknown player: $player" >&2; exit 2 ;;
    esac
done
seconds=20
fps=30
frames=$((seconds * fps))

for tool in ffmpeg ffplay mpv Xvfb python3 /usr/bin/time; do
    command -v "$tool" > /dev/null || { echo "missing: $tool" >&2; exit 1; }
done
flash_watch=$build/bench/screen_flash_watch
audio_log=$build/bench/audio_write_log.so
for exe in "$bench" "$host" "$flash_watch"; do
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

make_sync_clip() {  # name width height fps encoder-options...
    local name=$1 width=$2 height=$3 rate=$4 out
    shift 4
    out=$clips/$name.mp4
    [ -s "$out" ] && return 0
    local tone="0.05*sin(2*PI*440*t)+if(lt(mod(t\\,1)\\,0.05)\\,0.8*sin(2*PI*1000*t)\\,0)"
    echo "making $name ..." >&2
    ffmpeg -nostdin -hide_banner -loglevel error -y \
        -f lavfi -i "testsrc2=size=${width}x${height}:rate=$rate:duration=$seconds" \
        -f lavfi -i "aevalsrc='$tone|$tone':s=48000:d=$seconds:c=stereo" \
        -vf "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='lt(mod(n\\,$rate)\\,$((rate / 10)))'" \
        "$@" -pix_fmt yuv420p -c:a aac -b:a 128k -t "$seconds" -movflags +faststart "$out.part.mp4"
    mv "$out.part.mp4" "$out"
}
# x264's defaults as above; x265 at its "ultrafast" preset, which a machine like this one encodes in
# minutes rather than an hour, with the tag players expect in MP4.
make_sync_clip sync1080p60 1920 1080 60 -c:v libx264
make_sync_clip sync2160hevc 3840 2160 30 -c:v libx265 -preset ultrafast -x265-params log-level=error -tag:v hvc1

# --- the reference host ----------------------------------------------------------------------
for clip in c720 c1080 sync720 sync1080p60 sync2160hevc; do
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

# --- overload: every player timed from outside ----------------------------------------------
monotonic_now() {  # the clock the sound's and the screen's logs use
    python3 -c 'import time; print(f"{time.monotonic():.6f}")'
}
# run_synced out clip player: plays with the sound on SDL's disk driver and the screen watched.
run_synced() {
    local out=$1 clip=$2 player=$3 url=$base/media/$2.mp4 watcher
    rm -f "$out.pcm" "$out.writes" "$out.flashes"
    "$flash_watch" "$out.flashes" 2> "$out.watch.err" &
    watcher=$!
    local audio=(env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$out.pcm" AUDIO_WRITE_LOG="$out.writes"
                 LD_PRELOAD="$audio_log")
    case $player in
        ours | ours_full)
            local options=(--click-every 100)
            [ "$player" = ours_full ] && options+=(--full-effort)
            "${audio[@]}" QT_QPA_PLATFORM=xcb /usr/bin/time -f "%U %S" -o "$out.time" \
                "$bench" "$url" "${options[@]}" > "$out.log" 2> "$out.err" || true
            grep -E '^(frames_shown|frames_dropped|frames_painted|effort_reductions|click_[a-z_]*|ended)=' "$out.log" > "$out.kv" || true
            ;;
        ffplay)
            "${audio[@]}" /usr/bin/time -f "%U %S" -o "$out.time" \
                ffplay -hide_banner -autoexit -x 880 -y 530 "$url" > /dev/null 2> "$out.err" || true
            tr '\r' '\n' < "$out.err" | sed -n 's/.*fd= *\([0-9]*\).*/frames_dropped=\1/p' | tail -n 1 > "$out.kv"
            ;;
        mpv)
            "${audio[@]}" /usr/bin/time -f "%U %S" -o "$out.time" \
                mpv --no-config --ao=sdl --audio-format=s16 --audio-samplerate=48000 --audio-channels=stereo \
                --geometry=880x530 --script="$work/drops.lua" "$url" > "$out.log" 2> "$out.err" || true
            grep '^frames_dropped=' "$out.log" | tail -n 1 > "$out.kv" || true
            ;;
    esac
    # The end of playback: ours marks the moment its stream ended; ffplay (-autoexit) and mpv end
    # their process then, so the moment they exit stands for it.
    local ended
    case $player in
        ours | ours_full) ended=$(sed -n 's/^ended_at=//p' "$out.log") ;;
        *) ended=$(monotonic_now) ;;
    esac
    kill "$watcher" 2> /dev/null || true
    wait "$watcher" 2> /dev/null || true
    {
        time_to_kv "$out.time"
        cat "$out.kv"
        python3 "$here/av_sync.py" "$out.pcm" "$out.writes" "$out.flashes" --ended "${ended:-nan}"
    } > "$out"
    rm -f "$out.pcm"
}
run_decoding() {  # out clip: the ffmpeg tool decoding with every thread, nothing shown or played
    local started=$SECONDS
    /usr/bin/time -f "%e %U %S" -o "$1.time" \
        ffmpeg -nostdin -hide_banner -loglevel error -i "$base/media/$2.mp4" -f null - > /dev/null 2> "$1.err" || true
    awk '{printf "decode_wall_s=%.3f\ncpu_self=%.3f\n", $1, $2 + $3}' "$1.time" > "$1"
}
for run in $(seq "$runs"); do
    for clip in sync1080p60 sync2160hevc; do
        for player in "${players[@]}"; do
            out=$work/out/$clip.$player.$run
            case $player in
                ours | ours_full | ffplay | mpv) echo "run $run: $player on $clip (disk audio, screen watched)" >&2
                                     run_synced "$out" "$clip" "$player" ;;
                floor) echo "run $run: decoding $clip with every thread" >&2; run_decoding "$out" "$clip" ;;
            esac
        done
    done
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

# The overload rows: each player as it reached the screen and the sound output.
for clip, title, total in (("sync1080p60", "1920x1080 60 fps H.264", 1200), ("sync2160hevc", "3840x2160 30 fps HEVC", 600)):
    peers = [p for p in ("ours", "ours_full", "ffplay", "mpv") if p in chosen]
    print(f"\n{title}, {total} frames, flash-and-beep, sound on SDL's disk driver, flashes timed on screen; "
          f"median of {runs} run(s), A/V extremes over all runs")
    print(f"{'player':9} {'CPU s':>6} {'shown':>10} {'dropped':>7} {'A/V mean':>8} {'A/V worst':>9} {'pairs':>5} "
          f"{'underruns':>9} {'play s':>6} {'flash span s':>12}  click worst / mean ms (ours)")
    for player in peers:
        rows = load(clip, player)
        cpu = med(rows, "cpu_self")
        if player.startswith("ours"):
            shown = med(rows, "frames_painted")
            dropped = total - shown
        else:
            dropped = med(rows, "frames_dropped")
            shown = total - dropped
        key = f"{clip}.{player}."
        lows = [float(kv.get("av_offset_min_ms", "nan")) for kv in rows]
        highs = [float(kv.get("av_offset_max_ms", "nan")) for kv in rows]
        lows = [v for v in lows if not math.isnan(v)]
        highs = [v for v in highs if not math.isnan(v)]
        low = min(lows) if lows else float("nan")
        high = max(highs) if highs else float("nan")
        worst = max(abs(low), abs(high)) if lows and highs else float("nan")
        mean = med(rows, "av_offset_mean_ms")
        pairs = min((int(kv.get("av_pairs", 0)) for kv in rows), default=0)
        beeps = min((int(kv.get("beeps", 0)) for kv in rows), default=0)
        underruns = max((int(kv.get("underruns", 0)) for kv in rows), default=0)
        span = med(rows, "flash_span_s")
        # The clip lasts 20 s; a clock that slowed under the load makes the playback longer.
        plays = [float(kv.get("play_span_s", "nan")) for kv in rows]
        plays = [v for v in plays if not math.isnan(v)]
        play = max(plays) if plays else float("nan")
        figures.extend([f"{key}cpu_s={cpu:.3f}", f"{key}shown={shown:.0f}", f"{key}dropped={dropped:.0f}",
                        f"{key}av_offset_mean_ms={mean:.1f}", f"{key}av_offset_min_ms={low:.1f}",
                        f"{key}av_offset_max_ms={high:.1f}", f"{key}av_offset_worst_ms={worst:.1f}",
                        f"{key}av_pairs={pairs}", f"{key}beeps={beeps}", f"{key}underruns={underruns}",
                        f"{key}flash_span_s={span:.3f}", f"{key}play_span_max_s={play:.3f}"])
        clicks = ""
        if player.startswith("ours"):
            click_max = max((float(kv.get("click_max_ms", "nan")) for kv in rows), default=float("nan"))
            click_mean = med(rows, "click_mean_ms")
            clicks = f"{click_max:.0f} / {click_mean:.1f} over {med(rows, 'click_count'):.0f} clicks"
            figures.extend([f"{key}click_max_ms={click_max:.1f}", f"{key}click_mean_ms={click_mean:.1f}",
                            f"{key}engine_dropped={med(rows, 'frames_dropped'):.0f}",
                            f"{key}handed_over={med(rows, 'frames_shown'):.0f}",
                            f"{key}effort_reductions={med(rows, 'effort_reductions'):.0f}"])
        print(f"{player:9} {cpu:6.2f} {shown:5.0f}/{total:<4} {dropped:7.0f} {mean:+8.0f} {worst:9.0f} "
              f"{pairs:2d}/{beeps:<2d} {underruns:9d} {play:6.2f} {span:12.2f}  {clicks}")
        for i, kv in enumerate(rows, 1):
            print(f"    run {i}: A/V per beep (ms) {kv.get('av_offsets', '')}; silence {kv.get('silence_ms', '?')} ms, "
                  f"late buffers {kv.get('late_ms', '?')} ms")
    if "floor" in chosen:
        rows = load(clip, "floor")
        wall = med(rows, "decode_wall_s")
        figures.append(f"{clip}.floor.decode_wall_s={wall:.3f}")
        print(f"decoding alone with every thread (ffmpeg -f null): {wall:.1f} s for the 20 s clip, "
              f"CPU {med(rows, 'cpu_self'):.1f} s")

print()
print(f"runs={runs}")
print(f"frames={frames}")
print("\n".join(figures))
EOF
