#!/usr/bin/env python3
"""What the recording benchmarks measure, on a running tool and on the file it left.

  recording-measure.py run SECONDS JSON COMMAND [ARG ...]
      Runs COMMAND (already pinned by the caller, e.g. through taskset, which execs it) for
      SECONDS, samples its resident set every second, ends it with SIGINT as Control-C
      does, and writes its CPU time, peak RSS and RSS samples to JSON (its output to JSON.log).
  recording-measure.py frames FILE
      Video frames of FILE whose content differs from the frame before (read from the scene's
      24x24 frame marker at the top left), the 60-per-second slots of its duration, and the
      share of slots that carry a new frame, as JSON.
  recording-measure.py sync FILE
      Flash (a white frame) and beep (1 kHz) onsets of FILE paired, the beep's offset from its
      flash at the start and at the end, and the audio stream's largest gap or overlap between
      packets, as text and JSON.
  recording-measure.py summary RUN.json
      How the run ended, its CPU time per second and peak RSS, in a line.
  recording-measure.py report NAME=RUN.json:FRAMES.json ...
      The comparison table; the first one is the reference of the ratios.
"""
import json
import os
import signal
import subprocess
import sys
import time


def run(seconds, output, command):
    began = time.monotonic()
    log = open(output + ".log", "w")
    # A script started in the background of a non-interactive shell ignores SIGINT, and a
    # tool started from it would inherit that, as a console program inherits "ignore
    # Control-C" on Windows: the run is told to take it.
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                               preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    samples = []
    deadline = began + seconds
    while time.monotonic() < deadline and process.poll() is None:
        try:
            with open(f"/proc/{process.pid}/status") as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        samples.append((round(time.monotonic() - began, 2), int(line.split()[1])))
        except OSError:
            break
        time.sleep(min(1.0, max(0.0, deadline - time.monotonic())))
    recorded = time.monotonic() - began
    ended_by_itself = process.poll() is not None
    if not ended_by_itself:
        process.send_signal(signal.SIGINT)
    status = None
    usage = None
    stop_deadline = time.monotonic() + 60
    while status is None:
        pid, code, resources = os.wait4(process.pid, os.WNOHANG)
        if pid == process.pid:
            status, usage = code, resources
            break
        if time.monotonic() > stop_deadline:
            process.kill()
        time.sleep(0.05)
    result = {
        "command": command,
        "seconds": recorded,
        "stop_seconds": time.monotonic() - began - recorded,
        "ended_by_itself": ended_by_itself,
        "exit_status": os.waitstatus_to_exitcode(status),
        "user_seconds": usage.ru_utime,
        "system_seconds": usage.ru_stime,
        "peak_rss_kib": usage.ru_maxrss,
        "rss_kib": samples,
    }
    with open(output, "w") as file:
        json.dump(result, file)


def packets(path, stream):
    text = subprocess.run(["ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", "packet=pts_time,duration_time",
                           "-of", "csv=p=0", path], check=True, capture_output=True, text=True).stdout
    rows = []
    for line in text.split():
        fields = line.strip(",").split(",")
        if len(fields) >= 2 and fields[0] not in ("", "N/A") and fields[1] not in ("", "N/A"):
            rows.append((float(fields[0]), float(fields[1])))
    rows.sort()
    return rows


def first_decoded_time(path, stream):
    """The presentation time of the first frame ffmpeg decodes from STREAM. It leaves a fragmented
    file's edit list unapplied: decoded sound starts with the AAC priming frame, before 0."""
    text = subprocess.run(["ffprobe", "-v", "error", "-select_streams", stream, "-read_intervals", "%+#1", "-show_entries",
                           "frame=pts_time", "-of", "csv=p=0", path], check=True, capture_output=True, text=True).stdout
    return float(text.split()[0])


def decoded(path, filters, pixel_format, frame_bytes, extra=()):
    """The file's video frames, each as FRAME_BYTES bytes, in presentation order, none added or dropped."""
    command = ["ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough", *extra, "-vf", filters,
               "-f", "rawvideo", "-pix_fmt", pixel_format, "-"]
    with subprocess.Popen(command, stdout=subprocess.PIPE) as decoder:
        while True:
            frame = decoder.stdout.read(frame_bytes)
            if len(frame) < frame_bytes:
                break
            yield frame


def frames(path):
    video = packets(path, "v:0")
    duration = video[-1][0] + video[-1][1] - video[0][0]
    previous = None
    total = 0
    new = 0
    # The marker's middle 16x16, averaged: each scene frame has a colour of its own, far from
    # the one before, while the encoder's noise moves it by a few steps at most.
    for frame in decoded(path, "crop=16:16:4:4", "rgb24", 16 * 16 * 3):
        mean = [sum(frame[channel::3]) / 256 for channel in range(3)]
        if previous is None or max(abs(a - b) for a, b in zip(mean, previous)) > 12:
            new += 1
        previous = mean
        total += 1
    slots = round(duration * 60)
    return {"file": path, "duration_seconds": duration, "frames": total, "new_frames": new, "slots": slots,
            "share": new / slots if slots else 0.0}


def onsets(times, levels, threshold, quiet):
    """Times where LEVELS rises over THRESHOLD after at least QUIET seconds below it."""
    result = []
    last_loud = None
    for moment, level in zip(times, levels):
        if level > threshold:
            if last_loud is None or moment - last_loud > quiet:
                result.append(moment)
            last_loud = moment
    return result


def sync(path):
    video = packets(path, "v:0")
    start = video[0][0]
    flash_times = [pts for pts, _ in video]
    flash_levels = [sum(frame) / len(frame) for frame in decoded(path, "scale=32:18,format=gray", "gray", 32 * 18)]
    flash_times = flash_times[:len(flash_levels)]
    flashes = onsets(flash_times, flash_levels, 160, 0.5)

    audio = packets(path, "a:0")
    worst_gap = 0.0
    worst_at = 0.0
    for (pts, length), (following, _) in zip(audio, audio[1:]):
        gap = following - (pts + length)
        if abs(gap) > abs(worst_gap):
            worst_gap, worst_at = gap, pts + length
    rate = 48000
    samples = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a:0", "-ac", "1", "-ar", str(rate), "-f", "s16le", "-"],
                             check=True, capture_output=True).stdout
    import array
    pcm = array.array("h")
    pcm.frombytes(samples)
    audio_start = audio[0][0]
    sound_start = first_decoded_time(path, "a:0")
    # Loudness in 1 ms steps: the largest magnitude in each step.
    step = rate // 1000
    times = []
    levels = []
    for index in range(0, len(pcm) - step, step):
        times.append(sound_start + index / rate)
        levels.append(max(abs(value) for value in pcm[index:index + step]))
    beeps = onsets(times, levels, 3000, 0.5)

    pairs = []
    for flash in flashes:
        nearest = min(beeps, key=lambda beep: abs(beep - flash), default=None)
        if nearest is not None and abs(nearest - flash) < 0.4:
            pairs.append((flash, nearest - flash))
    # The offset over the run: the mean of each 30 s.
    by_span = {}
    for flash, offset in pairs:
        by_span.setdefault(int((flash - start) // 30), []).append(offset)
    spans = [(30 * index, 1000 * sum(values) / len(values)) for index, values in sorted(by_span.items())]
    head = [offset for _, offset in pairs[:10]]
    tail = [offset for _, offset in pairs[-10:]]
    audio_end = audio[-1][0] + audio[-1][1]
    video_end = video[-1][0] + video[-1][1]
    return {
        "file": path,
        "video_start": start, "video_end": video_end, "audio_start": audio_start, "audio_end": audio_end,
        "flashes": len(flashes), "beeps": len(beeps), "pairs": len(pairs),
        "offset_first_ms": 1000 * sum(head) / len(head) if head else None,
        "offset_last_ms": 1000 * sum(tail) / len(tail) if tail else None,
        "offset_largest_ms": 1000 * max((abs(o) for _, o in pairs), default=0.0),
        "last_pair_at": pairs[-1][0] if pairs else None,
        "audio_largest_gap_ms": 1000 * worst_gap, "audio_largest_gap_at": worst_at,
        "audio_packets": len(audio),
        "offset_by_30s_ms": [[at, round(mean, 1)] for at, mean in spans],
    }


def print_sync(r):
    def ms(value):
        return "none" if value is None else f"{value:+.1f} ms"
    print(f"file: video {r['video_start']:.3f}..{r['video_end']:.3f} s, audio {r['audio_start']:.3f}..{r['audio_end']:.3f} s, "
          f"{r['audio_packets']} audio packets")
    print(f"{r['flashes']} flashes, {r['beeps']} beeps, {r['pairs']} paired (the last at {r['last_pair_at'] or 0:.1f} s)")
    print(f"beep after flash: first ten {ms(r['offset_first_ms'])}, last ten {ms(r['offset_last_ms'])}, "
          f"largest |offset| {r['offset_largest_ms']:.1f} ms")
    print("mean offset of each 30 s from the file's start: " +
          ", ".join(f"{at}s {mean:+.1f}" for at, mean in r["offset_by_30s_ms"]))
    print(f"largest audio gap (+) or overlap (-) between packets: {r['audio_largest_gap_ms']:+.2f} ms at {r['audio_largest_gap_at']:.2f} s")
    print(json.dumps(r))


def summary(path):
    with open(path) as file:
        r = json.load(file)
    cpu = r["user_seconds"] + r["system_seconds"]
    print(f"exit status {r['exit_status']}, {r['stop_seconds']:.2f} s from Control-C to its end"
          f"{' (killed: it did not end within 60 s)' if r['exit_status'] == -9 else ''}, "
          f"CPU {cpu / r['seconds']:.3f} s per recorded second, peak RSS {r['peak_rss_kib'] / 1024:.1f} MiB")


def report(entries):
    rows = []
    for entry in entries:
        name, files = entry.split("=", 1)
        run_path, frames_path = files.split(":")
        with open(run_path) as file:
            measured = json.load(file)
        with open(frames_path) as file:
            counted = json.load(file)
        # Per second of the file: a tool that outlives its Control-C records on.
        cpu = measured["user_seconds"] + measured["system_seconds"]
        samples = measured["rss_kib"]
        settled = [kib for moment, kib in samples if moment >= 30] or [kib for _, kib in samples]
        rows.append({
            "name": name, "share": counted["share"], "new": counted["new_frames"], "frames": counted["frames"],
            "slots": counted["slots"], "duration": counted["duration_seconds"], "cpu_per_second": cpu / counted["duration_seconds"], "cpu_ms_per_frame": 1000 * cpu / max(1, counted["frames"]),
            "peak_mib": measured["peak_rss_kib"] / 1024, "rss_first_mib": settled[0] / 1024, "rss_last_mib": settled[-1] / 1024,
            "rss_low_mib": min(settled) / 1024, "rss_high_mib": max(settled) / 1024, "exit": measured["exit_status"],
        })
    reference = rows[0]
    print(f"{'tool':<9} {'new/slots':>14} {'share':>7} {'frames':>7} {'file s':>7} {'CPU s/s':>8} {'ms/frame':>9} {'peak MiB':>9} "
          f"{'RSS MiB from 30 s: first..last (low-high)':>42} {'exit':>5}")
    for row in rows:
        print(f"{row['name']:<9} {row['new']:>7}/{row['slots']:<6} {100 * row['share']:>6.1f}% {row['frames']:>7} "
              f"{row['duration']:>7.1f} {row['cpu_per_second']:>8.3f} {row['cpu_ms_per_frame']:>9.2f} {row['peak_mib']:>9.1f} "
              f"{row['rss_first_mib']:>17.1f}..{row['rss_last_mib']:.1f} ({row['rss_low_mib']:.1f}-{row['rss_high_mib']:.1f})"
              f"{row['exit']:>8}")
    for row in rows[1:]:
        print(f"{row['name']} / {reference['name']}: share {row['share'] / reference['share']:.3f}, "
              f"CPU per recorded second {row['cpu_per_second'] / reference['cpu_per_second']:.2f}, "
              f"peak RSS {row['peak_mib'] / reference['peak_mib']:.2f}")


def main():
    if len(sys.argv) >= 5 and sys.argv[1] == "run":
        run(float(sys.argv[2]), sys.argv[3], sys.argv[4:])
    elif len(sys.argv) == 3 and sys.argv[1] == "frames":
        print(json.dumps(frames(sys.argv[2])))
    elif len(sys.argv) == 3 and sys.argv[1] == "sync":
        print_sync(sync(sys.argv[2]))
    elif len(sys.argv) == 3 and sys.argv[1] == "summary":
        summary(sys.argv[2])
    elif len(sys.argv) >= 3 and sys.argv[1] == "report":
        report(sys.argv[2:])
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main()
