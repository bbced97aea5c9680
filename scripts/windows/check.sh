#!/usr/bin/env bash
# The Windows check: the installer of scripts/windows/build.sh, installed silently into a fresh
# WINEPREFIX under wine64 on an Xvfb display of its own, and the *installed* program run against
# the reference host (the Linux build's, on 127.0.0.1) with real clicks (xdotool) and pixels, as
# the Linux journey does; then uninstalled. Each check prints "ok" or "FAIL" and a reason; the
# script ends with 1 when one failed.
#
#   scripts/windows/check.sh
#
# Reads build-windows/ (or $WINDOWS_BUILD_DIR) and the Linux build's toolbox_host (build/, or
# $BUILD_DIR; built when missing). Works in build-windows/wine-check/, which it empties first;
# the screenshots stay there. Prints the first window's time and each step's.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${WINDOWS_BUILD_DIR:-$root/build-windows}
linux_build=${BUILD_DIR:-$root/build}
work=$build_dir/wine-check
wine=/usr/lib/wine/wine64          # the wine64 package puts no wine64 on PATH

installer=$(ls "$build_dir"/qorvane-toolbox-*-windows-x64.exe 2>/dev/null | head -1 || true)
if [ -z "$installer" ]; then
  echo "No installer in $build_dir; run: bash scripts/windows/build.sh" >&2
  exit 1
fi
port=$(sed -n 's/^REFERENCE_HOST_PORT:STRING=//p' "$build_dir/CMakeCache.txt")
host_exe=$linux_build/host/toolbox_host
if [ ! -x "$host_exe" ]; then
  BUILD_TARGETS=toolbox_host nice -n 19 bash "$root/scripts/build.sh"
fi

rm -rf "$work"
mkdir -p "$work/shots"
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export SDL_AUDIODRIVER=dummy      # no sound card here; WASAPI finds no endpoint under Wine

failures=0
ok() { echo "ok: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# wait_until SECONDS COMMAND...: true once the command is.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.5
  done
}

pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -d "$WINEPREFIX" ] && /usr/lib/wine/wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

# An X display of our own (the first free number from 140).
display=140
while [ -e /tmp/.X11-unix/X$display ] || [ -e /tmp/.X$display-lock ]; do display=$((display + 1)); done
Xvfb :$display -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=:$display
wait_until 20 test -e /tmp/.X11-unix/X$display || { echo "Xvfb did not start" >&2; exit 1; }

start=$SECONDS
"$wine" wineboot -i >/dev/null 2>&1
/usr/lib/wine/wineserver -w
echo "--> fresh WINEPREFIX: $((SECONDS - start)) s"

user_dir=$WINEPREFIX/drive_c/users/$(id -un)
install_dir="$WINEPREFIX/drive_c/Program Files/Qorvane Toolbox"
desktop_dir=$user_dir/Desktop
log_file=$user_dir/AppData/Local/qorvane-toolbox/toolbox.log

# ---------------------------------------------------------------- install

start=$SECONDS
"$wine" "$installer" /S
/usr/lib/wine/wineserver -w
echo "--> silent install: $((SECONDS - start)) s"
for file in qorvane-toolbox.exe ffprobe.exe Uninstall.exe platforms/qwindows.dll image/tool/logo.png; do
  if [ -f "$install_dir/$file" ]; then ok "installed $file"; else fail "the installer left no $file"; fi
done
(cd "$install_dir" && find . -type f | sort) > "$work/installed.txt"
echo "--> installed: $(wc -l < "$work/installed.txt") files, $(du -sh "$install_dir" | cut -f1)"

# ---------------------------------------------------------------- the reference host

catalogue=$root/host/demo
bash "$root/scripts/make_demo_media.sh" >/dev/null
"$host_exe" serve --catalogue "$catalogue" --port "$port" --db "$work/feedback.sqlite3" > "$work/host.log" 2>&1 &
pids+=($!)
wait_until 20 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null || { fail "the reference host did not start"; exit 1; }

# ffprobe.exe beside the program, with the DLLs beside it, on the host's video.
probe=$("$wine" "$install_dir/ffprobe.exe" -v error -show_entries format=duration -of csv=p=0 \
        "http://127.0.0.1:$port/media/video/demo_30s.mp4" 2>&1 | tr -d '\r' || true)
if awk -v d="$probe" 'BEGIN { exit !(d > 29 && d < 31) }'; then ok "ffprobe.exe reads the video: $probe s"
else fail "ffprobe.exe under Wine: $probe"; fi

# ---------------------------------------------------------------- the program

# Wine hands a URL given to the shell to winebrowser, which runs the first of its "Browsers":
# a stand-in that records what it was given.
cat > "$work/browser.sh" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >> "$work/browser.txt"
EOF
chmod +x "$work/browser.sh"
"$wine" reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$work/browser.sh" /f >/dev/null 2>&1

start_ms=$(date +%s%3N)
"$wine" "$install_dir/qorvane-toolbox.exe" > "$work/stdout.txt" 2> "$work/stderr.txt" &
app=$!
pids+=($app)
window=""
find_window() { window=$(xdotool search --onlyvisible --name '本作品仅供学习交流' 2>/dev/null | head -1); [ -n "$window" ]; }
if wait_until 120 find_window; then
  ok "the first window after $(( $(date +%s%3N) - start_ms )) ms"
else
  fail "no window within 120 s"; tail -5 "$work/stderr.txt"; exit 1
fi

# look NAME: a screenshot of the window, as a P6 PPM (and a PNG to keep).
look() {
  import -window "$window" "$work/shots/$1.png" 2>/dev/null
  convert "$work/shots/$1.png" "$work/shots/$1.ppm"
}
# pixels PPM COMMAND ARGS: reads a screenshot. "at X Y R G B": whether the colour is there (give
# or take 14 a channel); "origin": where the client area starts in the X window, found from the
# selected navigation entry, whose blue starts at (40, 135) of the client area.
pixels() {
  python3 - "$@" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
fields, pos = [], 0
while len(fields) < 4:
    while data[pos:pos + 1].isspace(): pos += 1
    end = pos
    while not data[end:end + 1].isspace(): end += 1
    fields.append(data[pos:end]); pos = end
pos += 1
width, height = int(fields[1]), int(fields[2])
def near(x, y, colour):
    at = pos + 3 * (y * width + x)
    return all(abs(p - c) <= 14 for p, c in zip(data[at:at + 3], colour))
if sys.argv[2] == 'at':
    x, y = int(sys.argv[3]), int(sys.argv[4])
    colour = [int(c, 0) for c in sys.argv[5:8]]
    sys.exit(0 if 0 <= x < width and 0 <= y < height and near(x, y, colour) else 1)
blue = (59, 130, 246)
# Rows where the entry's bar is (200 px and more of its blue, left of the poster's blue at
# client x 370); the logo's blue is narrower.
rows = []
for y in range(0, min(height, 400)):
    xs = [x for x in range(0, min(width, 360)) if near(x, y, blue)]
    if len(xs) >= 200:
        rows.append((y, min(xs)))
if len(rows) < 20:
    sys.exit(1)
print(min(x for _, x in rows) - 40, rows[0][0] - 135)
PY
}
dx=0 dy=0
# shows NAME X Y R G B: the screenshot has the colour at that point of the client area.
shows() { pixels "$work/shots/$1.ppm" at $(($2 + dx)) $(($3 + dy)) "$4" "$5" "$6"; }
click() { xdotool mousemove --window "$window" $(($1 + dx)) $(($2 + dy)) click 1; }
line_count() { tr -d '\r' < "$work/stdout.txt" | grep -c -F "$1" || true; }

# The window's places, as the Linux journey reads them (tests/support/window_pixels.h).
nav_y() { echo $((158 + 50 * $1)); }
home_tile() { echo "$((400 + 270 * ($1 % 3))) $((458 + 90 * ($1 / 3)))"; }
home_card() { echo "$((503 + 270 * ($1 % 3))) $((458 + 90 * ($1 / 3)))"; }
nav_selected() { shows "$1" 290 "$(nav_y "$2")" 59 130 246; }

# The home page: the home entry selected (which also says where the client area starts), the
# poster, and the demo's home cards' tiles in their colours.
home_shows() {
  look home
  read -r dx dy <<< "$(pixels "$work/shots/home.ppm" origin || echo 0 0)"
  nav_selected home 0 && ! shows home 700 150 245 247 250 \
    && shows home $(home_tile 0) 0x16 0x5d 0xff && shows home $(home_tile 1) 0x00 0xb4 0x2a \
    && shows home $(home_tile 2) 0xf5 0x3f 0x3f && shows home $(home_tile 3) 0xff 0x7d 0x00
}
if wait_until 60 home_shows; then ok "home page: navigation, poster, cards (client area at +$dx+$dy)"
else fail "the home page does not show its poster and cards"; fi
cp "$work/shots/home.png" "$work/windows-under-wine.png"

# Every section opens: its entry is the selected one.
section_open() { look "section$1" && nav_selected "section$1" "$1"; }
for index in 1 2 3 5; do
  click 170 "$(nav_y $index)"
  if wait_until 20 section_open $index; then ok "section $index opens"; else fail "section $index did not open"; fi
done
click 170 "$(nav_y 0)"
wait_until 30 home_shows || fail "back to the home page"

# A link card reaches the shell call.
read -r x y <<< "$(home_card 4)"
click "$x" "$y"
if wait_until 20 grep -qF "https://www.example.com/help" "$work/browser.txt" 2>/dev/null; then ok "a link card opens the browser"
else fail "the link card's URL never reached winebrowser"; fi

# A download lands on the Desktop the shell names, under its name, with the host's bytes.
read -r x y <<< "$(home_card 3)"
click "$x" "$y"
box_titled() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
if wait_until 30 box_titled '下载成功'; then
  xdotool key --window "$(xdotool search --onlyvisible --name '下载成功' | head -1)" Return
  if cmp -s "$desktop_dir/operations_toolkit.zip" "$catalogue/media/downloads/operations_toolkit.zip"; then
    ok "download on the Windows Desktop, the host's bytes"
  else fail "no operations_toolkit.zip with the host's bytes in $desktop_dir"; fi
else fail "the download did not end in the 下载成功 box"; fi

# A video plays through ffprobe.exe and the FFmpeg DLLs; leaving the player stops it.
read -r x y <<< "$(home_card 2)"
click "$x" "$y"
if wait_until 60 grep -qF "[播放线程] ✅ 第一帧已加载" "$work/stdout.txt"; then ok "the video plays"
else fail "the first picture of the video never came"; fi
stops=$(line_count "已停止视频播放")
click 170 "$(nav_y 0)"
stopped() { [ "$(line_count "已停止视频播放")" -gt "$stops" ]; }
if wait_until 20 stopped
then ok "leaving the player stops it"; else fail "leaving the player did not stop it"; fi

# The feedback form posts, and the host stores it.
click 170 "$(nav_y 5)"
sleep 2
contact="wx-wine-$$"
content="Feedback from the Windows check $$"
click 780 248 && xdotool type --delay 30 "$contact"
click 780 510 && xdotool type --delay 30 "$content"
click 780 708
if wait_until 30 box_titled '提交成功'; then
  xdotool key --window "$(xdotool search --onlyvisible --name '提交成功' | head -1)" Return
  if "$host_exe" list-feedback --db "$work/feedback.sqlite3" | grep -qF "$content"; then ok "feedback stored by the host"
  else fail "the host's store does not hold the feedback"; fi
else fail "the feedback did not end in the 提交成功 box"; fi

# The contact button reaches the shell call too.
click 170 776
if wait_until 20 grep -qF "https://www.example.com/contact" "$work/browser.txt" 2>/dev/null; then ok "the contact button opens the browser"
else fail "the contact address never reached winebrowser"; fi

# The window closes; the log file under %LOCALAPPDATA% has the lines standard output had.
xdotool windowclose "$window" 2>/dev/null || xdotool key --window "$window" alt+F4
wait_until 30 bash -c "! kill -0 $app 2>/dev/null" || fail "the program did not end when its window closed"
if [ -f "$log_file" ]; then
  # Each log line is the stdout line after its local time.
  if diff <(tr -d '\r' < "$work/stdout.txt") <(tr -d '\r' < "$log_file" | sed -E 's/^[0-9-]+ [0-9:.]+ //') >/dev/null
  then ok "toolbox.log under %LOCALAPPDATA% holds standard output's lines"
  else fail "toolbox.log differs from standard output"; fi
else fail "no toolbox.log under %LOCALAPPDATA%\\qorvane-toolbox"; fi

# ---------------------------------------------------------------- uninstall

start=$SECONDS
"$wine" "$install_dir/Uninstall.exe" /S
/usr/lib/wine/wineserver -w
sleep 2
/usr/lib/wine/wineserver -w
left=$(cd "$install_dir" 2>/dev/null && find . -type f | sort | comm -12 - "$work/installed.txt" || true)
if [ -z "$left" ]; then ok "uninstalling removed every installed file ($((SECONDS - start)) s)"
else fail "uninstalling left: $(echo "$left" | tr '\n' ' ')"; fi

if [ $failures -gt 0 ]; then
  echo "Windows check: $failures failed"
  exit 1
fi
echo "Windows check: every check passed"
