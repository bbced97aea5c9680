#!/usr/bin/env python3
"""Turns the key=value blocks that the benchmarks end with into one table: each figure, the
peer's figure from the same run and their ratio, and the target that the earlier issues set,
marked met or missed. A figure that is missing (a benchmark that failed) shows as "n/a", and a
target that cannot be judged counts as missed.

Usage: report.py --catalogue LOG --download LOG --playback LOG [--host LOG] [--hostile LOG] [--proxy LOG]
       [--pinyin LOG] [--load FILE]
       [--note TEXT]...
The load file holds one "seconds load1 load5 load15" line per sample, taken during the run."""

import argparse
import math
import pathlib
import re
import statistics

KEY_VALUE = re.compile(r"^([a-z0-9_.]+)=(\S*)$")
DASH = "—"


def read_figures(path):
    figures = {}
    if path and pathlib.Path(path).exists():
        for line in pathlib.Path(path).read_text(errors="replace").splitlines():
            match = KEY_VALUE.match(line.strip())
            if match:
                figures[match.group(1)] = match.group(2)
    return figures


def number(figures, key):
    try:
        value = float(figures[key])
    except (KeyError, ValueError):
        return None
    return None if math.isnan(value) else value


def fmt(value, digits):
    return "n/a" if value is None else f"{value:,.{digits}f}"


class Table:
    HEADER = ("Figure", "Ours", "Peer", "Peer's", "Ours/peer", "Target", "Result")

    def __init__(self):
        self.rows = []

    def add(self, figure, ours, digits, peer=DASH, peer_value=None, target=DASH, met=None, ratio=True):
        """met: None when the row has no target, else a function of (ours, peer value, ratio)."""
        has_peer = peer != DASH
        quotient = None
        if has_peer and ratio and ours is not None and peer_value:
            quotient = ours / peer_value
        if met is None:
            result = DASH
        elif ours is None or (has_peer and peer_value is None):
            result = "MISSED (no figure)"
        else:
            result = "met" if met(ours, peer_value, quotient) else "MISSED"
        self.rows.append((figure, ours if isinstance(ours, str) else fmt(ours, digits), peer,
                          (peer_value if isinstance(peer_value, str) else fmt(peer_value, digits)) if has_peer else DASH,
                          fmt(quotient, 2) if has_peer and ratio else DASH, target, result))

    def text(self):
        widths = [max(len(row[i]) for row in self.rows + [self.HEADER]) for i in range(len(self.HEADER))]
        right = {1, 3, 4}

        def line(cells):
            out = [c.rjust(w) if i in right else c.ljust(w) for i, (c, w) in enumerate(zip(cells, widths))]
            return "| " + " | ".join(out) + " |"

        rule = "|" + "|".join("-" * (w + 1) + ":" if i in right else "-" * (w + 2)
                              for i, w in enumerate(widths)) + "|"
        return "\n".join([line(self.HEADER), rule] + [line(row) for row in self.rows])


def known(*values):
    return all(v is not None for v in values)


PAGE_KEYS = ("page_build_ms", "page_show_ms", "page_total_ms", "page_total_wall_ms", "page_first_ms",
             "page_margin_ms", "page_widgets", "page_widgets_with_margin")


def best_page(f, page_runs):
    """The tool page's figures from the process whose first complete picture was quickest,
    and that figure from every process, in the order they ran."""
    runs = [r for r in [f] + page_runs if number(r, "page_total_ms") is not None]
    if not runs:
        return f, []
    best = min(runs, key=lambda r: number(r, "page_total_ms"))
    merged = dict(f)
    merged.update({key: best[key] for key in PAGE_KEYS if key in best})
    return merged, [number(r, "page_total_ms") for r in runs]


def catalogue_rows(table, f, notes, page_runs=()):
    f, page_totals = best_page(f, list(page_runs))
    cards = f.get("page_cards", "500")
    at_most = lambda limit: (lambda o, p, r: o is not None and o <= limit)  # noqa: E731
    table.add(f"Cards: tool page of {cards} cards, build (ms CPU)", number(f, "page_build_ms"), 1)
    table.add("Cards: tool page, layout+polish+paint (ms CPU)", number(f, "page_show_ms"), 1)
    table.add("Cards: tool page, first complete picture (ms CPU)", number(f, "page_total_ms"), 1,
              target="≤ 15", met=at_most(15))
    if len(page_totals) > 1:
        table.add(f"Cards: tool page, first complete picture in each of {len(page_totals)} processes (ms CPU)",
                  " / ".join(fmt(v, 1) for v in page_totals), 1)
    table.add("Cards: tool page, the process's first page (ms CPU)", number(f, "page_first_ms"), 1)
    widgets, with_margin = number(f, "page_widgets"), number(f, "page_widgets_with_margin")
    table.add("Cards: tool page, card widgets built for it / with the margin",
              f"{widgets:.0f} / {with_margin:.0f}" if known(widgets, with_margin) else None, 0)
    table.add("Cards: tool page, the margin's rows in idle time (ms CPU)", number(f, "page_margin_ms"), 1)
    total = f.get("total_cards", "10000")
    for count in (10, 100, 1000):
        key = f"search_{count}_"
        build, show = number(f, key + "build_ms"), number(f, key + "show_ms")
        widgets = build + show if known(build, show) else None
        table.add(f"Cards: search matching {count:,} of {int(total):,}, matching (ms CPU)",
                  number(f, key + "matching_ms"), 1)
        if count == 1000:
            table.add(f"Cards: search matching {count:,}, widget building (ms CPU)", widgets, 1,
                      target="≤ 20", met=at_most(20))
        else:
            table.add(f"Cards: search matching {count:,}, widget building (ms CPU)", widgets, 1)
        found = number(f, key + "found")
        if found is not None and int(found) != count:
            notes.append(f"the search meant to match {count} cards matched {int(found)}")
    table.add("Cards: peak memory (MiB)", number(f, "peak_rss_mib"), 1)

    huge = f.get("huge_cards", "100000")
    huge_label = f"Cards: section of {int(huge):,} from the cache"
    table.add(f"{huge_label}, opened (ms wall)", number(f, "huge_open_ms"), 1, target="≤ 300", met=at_most(300))
    table.add(f"{huge_label}, opened (ms CPU)", number(f, "huge_open_cpu_ms"), 1)
    table.add(f"{huge_label}, memory it adds (MiB)", number(f, "huge_extra_mib"), 1, target="≤ 100",
              met=at_most(100))
    table.add(f"{huge_label}, longest step scrolling to the end (ms wall)", number(f, "huge_scroll_longest_ms"), 1,
              target="≤ 100", met=at_most(100))
    table.add(f"{huge_label}, longest step (ms CPU)", number(f, "huge_scroll_longest_cpu_ms"), 1)
    table.add(f"{huge_label}, card widgets at most", number(f, "huge_most_widgets"), 0)
    if f.get("huge_reached_end") == "0":
        notes.append("the 100,000-card section did not show its last card at the end of its scroll range")

    answer = number(f, "start_slow_answer_ms") or 3000
    table.add("Start-up, host never answers: window painted (ms from launch)", number(f, "start_silent_painted_ms"),
              0, target="≤ 1,000", met=at_most(1000))
    table.add("Start-up, host never answers: click on a section to new content (ms)",
              number(f, "start_silent_click_ms"), 1, target="≤ 100", met=at_most(100))
    table.add(f"Start-up, host answers after {answer / 1000:.0f} s: window painted (ms from launch)",
              number(f, "start_slow_painted_ms"), 0, target="≤ 1,000", met=at_most(1000))
    table.add(f"Start-up, host answers after {answer / 1000:.0f} s: home page complete (ms from the first request)",
              number(f, "start_slow_complete_ms"), 0, target=f"≤ {answer + 500:,.0f}", met=at_most(answer + 500))
    table.add(f"Start-up, host answers after {answer / 1000:.0f} s: click on a section to new content (ms)",
              number(f, "start_slow_click_ms"), 1, target="≤ 100", met=at_most(100))
    wait = number(f, "offline_silent_wait_ms") or 10000
    table.add("Start from the last good catalogue, host refuses connections: window complete (ms from launch)",
              number(f, "offline_refused_complete_ms"), 0, target="≤ 500", met=at_most(500))
    table.add("Start from the last good catalogue, host never answers: window complete (ms from launch)",
              number(f, "offline_silent_complete_ms"), 0, target=f"≤ {wait + 500:,.0f}", met=at_most(wait + 500))


def download_rows(table, f):
    large, small = number(f, "large_mib"), number(f, "small_mib")
    size = f"{large:.0f} MiB" if large else "1 GiB"
    table.add(f"Download {size}: throughput (MiB/s)", number(f, "card_mib_s"), 0, "curl -o",
              number(f, "curl_mib_s"), "≥ 0.90 × curl", lambda o, p, r: r is not None and r >= 0.9)
    table.add(f"Download {size}: CPU, all threads (ms)", number(f, "card_cpu_ms"), 0, "curl -o",
              number(f, "curl_cpu_ms"))
    peak_small, peak_large = number(f, "peak_small_mib"), number(f, "peak_large_mib")
    table.add(f"Download: peak memory after {small or 64:.0f} MiB (MiB)", peak_small, 1)
    allowed = 0.01 * (large - small) if known(large, small) else None

    def flat(ours, _peer, _ratio):
        return known(ours, peak_small, allowed) and ours - peak_small <= allowed

    target = (f"≤ row above + {allowed:.1f} (1 % of {large - small:.0f} MiB)" if allowed is not None
              else "not growing with size")
    table.add(f"Download: peak memory after {large or 1024:.0f} MiB (MiB)", peak_large, 1, target=target, met=flat)

    # Cut at half and resumed: what crossed the wire again may exceed the missing half only by the
    # heads and what the cut lost in flight, 2 % of the file.
    allowed_gib = 0.52 * (large or 1024) / 1024
    table.add(f"Download {size} cut at 50 %, resumed: moved again (GiB)", number(f, "resume_moved_gib"), 3,
              "curl -C -", number(f, "curl_resume_moved_gib"), f"≤ {allowed_gib:.2f} GiB",
              lambda o, p, r: o is not None and o <= allowed_gib)
    table.add(f"Download {size} cut at 50 %, resumed: kept after the cut (MiB)", number(f, "resume_kept_mib"), 1,
              "curl -C -", number(f, "curl_resume_kept_mib"), ratio=False)
    table.add(f"Download {size} cut at 50 %, resumed: time to finish (ms)", number(f, "resume_ms"), 0,
              "curl -C -", number(f, "curl_resume_ms"))
    table.add(f"Download {size} cut at 50 %, resumed: byte-identical (1 = yes)", number(f, "resume_identical"), 0,
              "curl -C -", number(f, "curl_resume_identical"), "1", lambda o, p, r: o == 1, ratio=False)


# The hostile host's cases, each measured in a process of its own (bench_hostile).
HOSTILE = (
    ("catalogue_bomb", "catalogue answer, gzip, gzip, 3 GB once decoded"),
    ("catalogue_values", "catalogue answer of 15 million JSON values"),
    ("poster_endless", "poster without end"),
    ("poster_huge", "poster PNG of 30,000 x 30,000"),
    ("poster_svg", "poster SVG 30,000 wide"),
    ("pictures_huge", "3 pictures of 16,000 x 16,000"),
    ("pictures_many", "10 pictures of 5,000 x 5,000"),
)


def hostile_rows(table, f):
    def at_most(limit):
        return lambda ours, _peer, _ratio: ours <= limit

    for key, what in HOSTILE:
        table.add(f"Hostile host: {what}, growth (MB)", number(f, key + "_growth_mb"), 0,
                  target="≤ 512", met=at_most(512))
    table.add("Hostile host: catalogue answer trickling 1 byte/s, until the fallback (s)",
              number(f, "catalogue_trickle_seconds"), 1, target="≤ 65", met=at_most(65))
    table.add("Hostile host: text card of 1 MB without a break, shown (s)", number(f, "text_without_breaks_seconds"), 1)
    table.add("Hostile host: window with a 600 KB notice, shown (s)", number(f, "notice_plain_seconds"), 1)
    table.add("Hostile host: window with a short notice, shown (s)", number(f, "notice_short_seconds"), 1)
    table.add("Hostile host: abort during a name lookup that never returns (s)", number(f, "lookup_abort_seconds"), 1,
              target="≤ 1", met=at_most(1))
    table.add("Hostile host: process end after closing during such a lookup (s)",
              number(f, "exit_during_lookup_seconds"), 1, target="≤ 1", met=at_most(1))


def playback_rows(table, f, notes):
    below = lambda o, p, r: r is not None and r < 1.0  # noqa: E731
    at_most = lambda o, p, r: r is not None and r <= 1.0  # noqa: E731
    for clip, name in (("c720", "720p"), ("c1080", "1080p")):
        ours = number(f, f"{clip}.ours.cpu_s")
        if clip == "c720":
            table.add(f"Playback {name} 20 s: CPU (s)", ours, 2, "mpv", number(f, f"{clip}.mpv.cpu_s"),
                      "≤ 1.00 × mpv", at_most)
            table.add(f"Playback {name} 20 s: CPU (s)", ours, 2, "ffplay", number(f, f"{clip}.ffplay.cpu_s"),
                      "< 1.00 × ffplay", below)
        else:
            table.add(f"Playback {name} 20 s: CPU (s)", ours, 2, "ffplay", number(f, f"{clip}.ffplay.cpu_s"),
                      "< 1.00 × ffplay", below)
            table.add(f"Playback {name} 20 s: CPU (s)", ours, 2, "mpv", number(f, f"{clip}.mpv.cpu_s"))
        # The decoding floor: the ffmpeg tool decoding the same clip on one thread into nothing.
        floor = number(f, f"{clip}.floor.cpu_s")
        if clip == "c720":
            table.add(f"Playback {name} 20 s: CPU (s)", ours, 2, "decoding alone (ffmpeg -threads 1 -f null)", floor,
                      "≤ 2.50 × decoding", lambda o, p, r: r is not None and r <= 2.5)
        else:
            table.add(f"Playback {name} 20 s: CPU (s)", ours, 2, "decoding alone (ffmpeg -threads 1 -f null)", floor)
    for clip, name in (("c720", "720p"), ("c1080", "1080p")):
        dropped = number(f, f"{clip}.ours.dropped")
        frames = f.get("frames", "600")
        if clip == "c720":
            table.add(f"Playback {name} 1.0×: frames dropped of {frames}", dropped, 0, "ffplay",
                      number(f, f"{clip}.ffplay.dropped"), "0", lambda o, p, r: o is not None and o == 0,
                      ratio=False)
        else:
            table.add(f"Playback {name} 1.0×: frames dropped of {frames}", dropped, 0, "ffplay",
                      number(f, f"{clip}.ffplay.dropped"), ratio=False)
        table.add(f"Playback {name} 1.0×: frames dropped of {frames}", dropped, 0, "mpv",
                  number(f, f"{clip}.mpv.dropped"), ratio=False)
    table.add("Playback 720p flash-and-beep clip: frames dropped", number(f, "sync720.ours.dropped"), 0,
              target="0", met=lambda o, p, r: o is not None and o == 0)
    for clip, name in (("c720", "720p"), ("c1080", "1080p")):
        table.add(f"Playback {name}: time to first picture (s)", number(f, f"{clip}.ours.first_picture_s"), 2,
                  target="≤ 0.60 s", met=lambda o, p, r: o is not None and o <= 0.6)
        for part, label in (("probe", "ffprobe"), ("open", "engine open, beside it"),
                            ("decode", "first decode, beside it")):
            table.add(f"  {label} (s)", number(f, f"{clip}.ours.{part}_s"), 2)
        # The engine opens and decodes while the probe runs; what is left after its report.
        table.add(f"Playback {name}: probe's report to first picture shown (ms)",
                  number(f, f"{clip}.ours.report_to_first_paint_ms"), 0, target="≤ 50 ms",
                  met=lambda o, p, r: o is not None and o <= 50)
        table.add("  of which until the worker handed it over (ms)",
                  number(f, f"{clip}.ours.report_to_first_frame_ms"), 0)
    mean = number(f, "sync720.ours.av_offset_mean_ms")
    low, high = number(f, "sync720.ours.av_offset_min_ms"), number(f, "sync720.ours.av_offset_max_ms")
    pairs = f.get("sync720.ours.av_pairs", "0")
    within = lambda o, p, r: o is not None and abs(o) <= 40  # noqa: E731
    table.add(f"Playback: A/V offset, mean of {pairs} beeps (ms)",
              None if mean is None else f"{mean:+.0f}", 0, target="within ±40 ms",
              met=lambda o, p, r: within(mean, p, r))
    spread = f"{low:+.0f} … {high:+.0f}" if known(low, high) else None
    table.add("Playback: A/V offset, every beep (ms)", spread, 0, target="within ±40 ms",
              met=lambda o, p, r: known(low, high) and within(low, p, r) and within(high, p, r))
    if pairs == "0":
        notes.append("no beep was paired with a flash, so the A/V offset is unknown")


def overload_rows(table, f, notes):
    """Clips heavier than the machine: every player timed by what reached the screen and the sound."""
    def peer_rows(figure, clip, key, digits, target=DASH, met=None, ratio=False, peers=("mpv", "ffplay")):
        ours = number(f, f"{clip}.ours.{key}")
        for i, peer in enumerate(peers):
            table.add(figure, ours, digits, peer, number(f, f"{clip}.{peer}.{key}"),
                      target if i == 0 else DASH, met if i == 0 else None, ratio=ratio)

    def offsets(clip, player):
        low, high = number(f, f"{clip}.{player}.av_offset_min_ms"), number(f, f"{clip}.{player}.av_offset_max_ms")
        return f"{low:+.0f} … {high:+.0f}" if known(low, high) else None

    def every_beep_within(clip, limit):
        low, high = number(f, f"{clip}.ours.av_offset_min_ms"), number(f, f"{clip}.ours.av_offset_max_ms")
        pairs, beeps = number(f, f"{clip}.ours.av_pairs"), number(f, f"{clip}.ours.beeps")
        return (known(low, high, pairs, beeps) and beeps >= 19 and pairs == beeps
                and abs(low) <= limit and abs(high) <= limit)

    for clip, name, frames, limit in (("sync1080p60", "1080p60 H.264", 1200, 40),
                                      ("sync2160hevc", "2160p30 HEVC", 600, 60)):
        if not any(key.startswith(f"{clip}.") for key in f):
            notes.append(f"no overload figures for {name}")
            continue
        peer_rows(f"Overload {name} 20 s: CPU (s)", clip, "cpu_s", 2, ratio=True)
        if clip == "sync1080p60":
            mpv_dropped = number(f, f"{clip}.mpv.dropped")
            peer_rows(f"Overload {name}: frames dropped of {frames}", clip, "dropped", 0,
                      "0 when mpv drops none",
                      lambda o, p, r: o is not None and (o == 0 or (mpv_dropped is not None and mpv_dropped > 0)))
        else:
            peer_rows(f"Overload {name}: frames dropped of {frames}", clip, "dropped", 0)
            best = max((v for v in (number(f, f"{clip}.mpv.shown"), number(f, f"{clip}.ffplay.shown"))
                        if v is not None), default=None)
            peer_rows(f"Overload {name}: frames shown of {frames}", clip, "shown", 0,
                      "≥ the better of mpv and ffplay", lambda o, p, r: best is not None and o >= best)
        for i, peer in enumerate(("mpv", "ffplay")):
            table.add(f"Overload {name}: A/V offset, every beep (ms)", offsets(clip, "ours"), 0, peer,
                      offsets(clip, peer) or "n/a", f"within ±{limit} ms" if i == 0 else DASH,
                      (lambda o, p, r, c=clip, l=limit: every_beep_within(c, l)) if i == 0 else None, ratio=False)
        peer_rows(f"Overload {name}: A/V offset, mean (ms)", clip, "av_offset_mean_ms", 0)
        peer_rows(f"Overload {name}: beeps paired with a flash", clip, "av_pairs", 0)
        peer_rows(f"Overload {name}: gaps in the sound (underruns)", clip, "underruns", 0,
                  "0" if clip == "sync2160hevc" else DASH,
                  (lambda o, p, r: o is not None and o == 0) if clip == "sync2160hevc" else None)
        # The clock: from the first sound heard to the end of playback, the longest of the runs.
        # The flashes alone read short when the last of them were dropped.
        peer_rows(f"Overload {name}: first sound to end of playback (s; the clip: 20)", clip, "play_span_max_s", 2,
                  "20 ± 0.5 s" if clip == "sync2160hevc" else DASH,
                  (lambda o, p, r: o is not None and abs(o - 20.0) <= 0.5) if clip == "sync2160hevc" else None)
        peer_rows(f"Overload {name}: first to last flash on screen (s; the clip: 19)", clip, "flash_span_s", 2)
        table.add(f"Overload {name}: longest wait of a click on the control bar (ms)",
                  number(f, f"{clip}.ours.click_max_ms"), 0,
                  target="≤ 100 ms" if clip == "sync2160hevc" else DASH,
                  met=(lambda o, p, r: o is not None and o <= 100) if clip == "sync2160hevc" else None)
        wall = number(f, f"{clip}.floor.decode_wall_s")
        if wall is not None:
            notes.append(f"{name}: the ffmpeg tool alone, every thread, decodes the 20 s clip in {wall:.1f} s")


def host_rows(table, f):
    half = lambda o, p, r: r is not None and r >= 0.5  # noqa: E731
    for name, label, target in (("nav_items", "catalogue nav_items", True), ("tool_data", "catalogue tool_data", True),
                                ("picture", "picture 47 KB", False)):
        for connections in (1, 64):
            key = f"host.{name}.c{connections}."
            table.add(f"Host: {label}, keep-alive, {connections} conn. (req/s)", number(f, key + "ours_rps"), 0,
                      "nginx", number(f, key + "nginx_rps"), "≥ 0.50 × nginx" if target else DASH,
                      half if target else None)
    quick = lambda o, p, r: o is not None and o <= 100  # noqa: E731
    for who, label in (("ours", "Host"), ("nginx", "Deployment (nginx)")):
        answered = f.get(f"host.{who}.held_answered", "?")
        table.add(f"{label}: request while 500 idle + 8 slow held, slowest ({answered} answered) (ms)",
                  number(f, f"host.{who}.held_max_ms"), 1, target="≤ 100 ms",
                  met=lambda o, p, r, a=answered: quick(o, p, r) and a.split("/")[0] == a.split("/")[-1])
    table.add(f"Host: 100 MB chunked body, peak memory growth (MB), answer "
              f"{f.get('host.ours.chunked_status', '?')}", number(f, "host.ours.chunked_growth_mb"), 2, "nginx",
              number(f, "host.nginx.chunked_growth_mb"), "≤ 10 MB", lambda o, p, r: o <= 10, ratio=False)


def proxy_rows(table, f):
    at_most_ms = lambda o, p, r: o is not None and o <= 1000  # noqa: E731  1 ms, in microseconds
    table.add("Proxy: decision, cached, per request (µs)", number(f, "proxy.cached_decision_us"), 3,
              target="≤ 1,000", met=at_most_ms)
    table.add("Proxy: decision, cached, two threads at once (µs)", number(f, "proxy.cached_decision_two_threads_us"),
              3, target="≤ 1,000", met=at_most_ms)
    table.add("Proxy: the GUI thread's look at a known decision (µs)", number(f, "proxy.known_us"), 3,
              target="≤ 1,000", met=at_most_ms)
    table.add("Proxy: decision from the settings file (µs)", number(f, "proxy.settings_decision_us"), 3)
    table.add("Proxy: first decision, the system asked (ms)", number(f, "proxy.first_decision_ms"), 3)


def pinyin_rows(table, f):
    cards = number(f, "pinyin.cards")
    total = f"{int(cards):,}" if cards else "?"
    for case, label in (("initials", "initials"), ("full", "full pinyin"), ("mixed", "mixed"),
                        ("one_letter", "one letter"), ("none", "no match")):
        key = f"pinyin.{case}_"
        table.add(f"Search over {total} cards, pinyin keyword ({label} \"{f.get(key + 'keyword', '?')}\", "
                  f"{f.get(key + 'found', '?')} found) (ms CPU)", number(f, key + "ms"), 2,
                  "literal only", number(f, key + "literal_ms"), "≤ 5", lambda o, p, r: o <= 5)
    table.add(f"Pinyin: preparing {total} titles as their sections arrive (ms CPU)", number(f, "pinyin.prepare_ms"), 2)
    table.add(f"Pinyin: the prepared titles of {total} cards (KiB)", number(f, "pinyin.prepared_kib"), 1)
    table_bytes = number(f, "pinyin.table_bytes")
    table.add(f"Pinyin: readings table in the program, {f.get('pinyin.characters', '?')} characters (KiB)",
              None if table_bytes is None else table_bytes / 1024, 1)


def load_summary(path):
    samples = []
    if path and pathlib.Path(path).exists():
        for line in pathlib.Path(path).read_text().splitlines():
            parts = line.split()
            if len(parts) >= 2:
                samples.append(float(parts[1]))
    if not samples:
        return "load: not sampled"
    return (f"load during the run (1-minute average, {len(samples)} samples): min {min(samples):.2f}, "
            f"mean {statistics.mean(samples):.2f}, max {max(samples):.2f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--catalogue")
    parser.add_argument("--catalogue-page", action="append", default=[],
                        help="a further run of the tool page alone, in a process of its own")
    parser.add_argument("--download")
    parser.add_argument("--playback")
    parser.add_argument("--host")
    parser.add_argument("--hostile")
    parser.add_argument("--proxy")
    parser.add_argument("--pinyin")
    parser.add_argument("--load")
    parser.add_argument("--note", action="append", default=[])
    args = parser.parse_args()

    notes = list(args.note)
    table = Table()
    catalogue = read_figures(args.catalogue)
    download = read_figures(args.download)
    playback = read_figures(args.playback)
    page_runs = [read_figures(path) for path in args.catalogue_page]
    catalogue_rows(table, catalogue, notes, page_runs)
    download_rows(table, download)
    playback_rows(table, playback, notes)
    overload_rows(table, playback, notes)
    host = read_figures(args.host)
    host_rows(table, host)
    if args.hostile:
        hostile_rows(table, read_figures(args.hostile))
    if args.proxy:
        proxy_rows(table, read_figures(args.proxy))
    if args.pinyin:
        pinyin_rows(table, read_figures(args.pinyin))

    print(load_summary(args.load))
    runs = (f"catalogue best of {catalogue.get('reps', '?')} repetitions"
            + (f" (the tool page: the best of {1 + len(page_runs)} processes)" if page_runs else "")
            + "; download best of "
            f"{download.get('rounds', '?')} rounds; playback median of {playback.get('runs', '?')} run(s); "
            f"host {host.get('duration_s', '?')} s a wrk run")
    print(runs)
    print()
    print(table.text())
    print()
    print("Ours/peer: our figure divided by the peer's. Card and start-up figures have no peer.")
    for note in notes:
        print(f"Note: {note}")
    missed = sum(1 for row in table.rows if row[-1].startswith("MISSED"))
    met = sum(1 for row in table.rows if row[-1] == "met")
    print(f"Targets: {met} met, {missed} missed.")


if __name__ == "__main__":
    main()
