#!/bin/sh
# Generates the demo video that the demo catalogue points at (media/video/demo_30s.mp4).
# It is made here rather than committed: 30 s of 720p video is too large for the repository.
#
#   scripts/make_demo_media.sh [DESTDIR]     (default: host/demo/media/video beside this script)
#
# An existing file is kept, so calling this before every demo start costs nothing.
# Needs ffmpeg with libx264 and the native AAC encoder (Debian: ffmpeg).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
dest=${1:-"$(dirname "$here")/host/demo/media/video"}
out="$dest/demo_30s.mp4"

if [ -s "$out" ]; then
  echo "demo video already present: $out"
  exit 0
fi
command -v ffmpeg >/dev/null 2>&1 || { echo "make_demo_media.sh: ffmpeg is not installed" >&2; exit 1; }
mkdir -p "$dest"

# Written under a temporary name and renamed, so an interrupted run never leaves a half file
# that a later run would take for finished.
tmp="$dest/.demo_30s.$$.mp4"
trap 'rm -f "$tmp"' EXIT INT TERM
ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc2=size=1280x720:rate=30" \
  -f lavfi -i "sine=frequency=440:beep_factor=4:sample_rate=48000" \
  -t 30 -map 0:v -map 1:a \
  -c:v libx264 -preset veryfast -crf 30 -pix_fmt yuv420p -g 60 \
  -c:a aac -b:a 96k -ac 2 \
  -movflags +faststart -f mp4 "$tmp"
mv "$tmp" "$out"
trap - EXIT INT TERM
echo "demo video written: $out"
