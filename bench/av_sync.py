#!/usr/bin/env python3
"""Sound against picture for one player on a flash-and-beep clip, from what left the player:
the sound SDL's disk driver wrote (raw signed 16-bit samples) with the time of every write
(audio_write_log), and the white flashes as they reached the screen (screen_flash_watch).
Prints key=value lines:
  beeps, flashes, av_pairs       beeps heard, flashes seen, beeps paired with a flash (within 0.5 s)
  av_offset_mean_ms, av_offset_min_ms, av_offset_max_ms, av_offset_worst_ms
                                 beep heard minus flash seen; positive when the sound comes late
  underruns                      gaps in the sound: runs of digital silence of 2 ms or more inside
                                 the clip's sound (which never falls silent), plus device buffers
                                 written so late after the one before had played out that a sound
                                 card (a buffer ahead, at least 10 ms) would have run dry
  silence_ms, late_ms            how long those gaps lasted in all
  beep_span_s, flash_span_s      first to last beep heard, first to last flash seen (the clip: 19 s)
  play_span_s                    with --ended: from the first sound heard to the end of playback
                                 as the player marked it (the clip: 20 s); a slowed clock shows
                                 here even when the last pictures were dropped
Usage: av_sync.py PCM WRITES FLASHES [--ended SECONDS] [--rate 48000] [--channels 2]"""

import argparse
import math
import pathlib
import struct


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("pcm")
    parser.add_argument("writes")
    parser.add_argument("flashes")
    parser.add_argument("--ended", type=float, default=math.nan,
                        help="end of playback on the monotonic clock")
    parser.add_argument("--rate", type=int, default=48000)
    parser.add_argument("--channels", type=int, default=2)
    args = parser.parse_args()
    rate, channels = args.rate, args.channels
    bytes_per_second = rate * channels * 2

    pcm = pathlib.Path(args.pcm).read_bytes() if pathlib.Path(args.pcm).exists() else b""
    count = len(pcm) // 2
    samples = struct.unpack(f"<{count}h", pcm[:count * 2])
    frames = count // channels
    # The loudest of the channels, frame by frame.
    level = [max(abs(samples[i * channels + c]) for c in range(channels)) for i in range(frames)]

    writes = []  # (time, first byte, bytes)
    offset = 0
    if pathlib.Path(args.writes).exists():
        for line in pathlib.Path(args.writes).read_text().split("\n"):
            parts = line.split()
            if len(parts) == 2:
                writes.append((float(parts[0]), offset, int(parts[1])))
                offset += int(parts[1])

    def heard(frame):
        byte = frame * channels * 2
        for time, start, size in writes:
            if start <= byte < start + size:
                return time + (byte - start) / bytes_per_second
        return math.nan

    flashes = []
    if pathlib.Path(args.flashes).exists():
        for line in pathlib.Path(args.flashes).read_text().splitlines():
            parts = line.split()
            if len(parts) == 2 and parts[0] == "flash":
                flashes.append(float(parts[1]))

    # A beep starts at the first loud frame after at least 0.3 s without one. The quiet tone under
    # it stays far below the threshold.
    loudest = max(level, default=0)
    threshold = max(4000, loudest * 0.4)
    beeps = []
    last_loud = -rate
    for i, value in enumerate(level):
        if value > threshold:
            if i - last_loud >= rate * 3 // 10:
                beeps.append(i)
            last_loud = i
    beep_times = [t for t in (heard(b) for b in beeps) if not math.isnan(t)]

    offsets = []
    for t in beep_times:
        nearest = min(flashes, key=lambda f: abs(t - f), default=None)
        if nearest is not None and abs(t - nearest) < 0.5:
            offsets.append((t - nearest) * 1000)

    # Gaps: silence inside the sound, and buffers the device would have waited for.
    # The clip's sound, from where the tone is first heard to where it last is: the encoder's
    # last block may trail off into a few milliseconds of silence and a little noise.
    audible = [i for i, value in enumerate(level) if value > 400]
    silent_runs = 0
    silence = 0
    if audible:
        run = 0
        for value in level[audible[0]:audible[-1] + 1]:
            if value == 0:
                run += 1
                continue
            if run >= rate * 2 // 1000:
                silent_runs += 1
                silence += run
            run = 0
    late = 0
    late_seconds = 0.0  # past the point where the card ran dry
    # Only while the clip sounds: a player may stop writing once its sound has ended.
    last_byte = (audible[-1] + 1) * channels * 2 if audible else 0
    for (t0, _, size0), (t1, start1, _) in zip(writes, writes[1:]):
        if start1 >= last_byte:
            break
        # A sound card holds a buffer more than the disk driver, so a write may come up to a
        # buffer late before the sound breaks off (at least 10 ms, for small buffers).
        length = size0 / bytes_per_second
        excess = t1 - t0 - length
        if excess > max(0.010, length):
            late += 1
            late_seconds += excess - max(0.010, length)

    def kv(key, value, digits=1):
        print(f"{key}={value:.{digits}f}" if isinstance(value, float) else f"{key}={value}")

    kv("beeps", len(beep_times))
    kv("flashes", len(flashes))
    kv("av_pairs", len(offsets))
    kv("av_offset_mean_ms", sum(offsets) / len(offsets) if offsets else math.nan)
    kv("av_offset_min_ms", min(offsets) if offsets else math.nan)
    kv("av_offset_max_ms", max(offsets) if offsets else math.nan)
    kv("av_offset_worst_ms", max((abs(o) for o in offsets), default=math.nan))
    kv("av_offsets", ",".join(f"{o:.0f}" for o in offsets))
    kv("underruns", silent_runs + late)
    kv("silence_ms", silence * 1000 / rate)
    kv("late_ms", late_seconds * 1000)
    kv("beep_span_s", beep_times[-1] - beep_times[0] if len(beep_times) > 1 else math.nan, 3)
    kv("flash_span_s", flashes[-1] - flashes[0] if len(flashes) > 1 else math.nan, 3)
    kv("play_span_s", args.ended - heard(audible[0]) if audible else math.nan, 3)


if __name__ == "__main__":
    main()
