#!/usr/bin/env bash
# CPU time per written frame of `Corvisto -Monitor 0 -Continuous` (1920x1080, Scroll Lock
# on) for two kinds of change: the whole monitor changing 60 times a second (the project's
# animated test window over it), and only a text cursor blinking (an xterm on a still
# desktop); prints both and their ratio, with the tool's resident memory sampled every few
# seconds of each run (it should stay flat). Each is given for the whole run (process start
# and the first whole frames included, which a run of 40 blinks cannot hide) and for the
# steady state: the frames written after the first WARMUP seconds (default 5) and the CPU
# time of the tool's threads meanwhile (from /proc/PID/task/*/schedstat, in nanoseconds; a
# thread that ends inside that span would be missed, so a change of threads is reported).
#   bench/x11-continuous-cpu.sh [SECONDS]
# Without a display of its own it runs itself under scripts/with-xvfb.sh. CORES (default
# 12,13) are the cores the tool runs on; CORVISTO names the executable.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [[ -z "${CORVISTO_XVFB_PID:-}" ]]; then
    exec bash "$root/scripts/with-xvfb.sh" bash "${BASH_SOURCE[0]}" "$@"
fi
span="${1:-20}"
cores="${CORES:-12,13}"
warmup="${WARMUP:-5}"
source "$root/bench/x11-common.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/x11-continuous-cpu.XXXXXX")"
cursor_pid=""
trap 'stop_scene; [[ -n "$cursor_pid" ]] && kill "$cursor_pid" 2>/dev/null; rm -rf "$work"' EXIT
prepare_corvisto "$work"
xdotool key Scroll_Lock

# The CPU nanoseconds of a process's threads, and their ids.
thread_cpu() {
    cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{sum += $1} END {printf "%.0f", sum}'
}
thread_ids() {
    ls /proc/"$1"/task | sort | tr '\n' ' '
}

# Runs the tool for the span; prints "frames cpu-seconds steady-frames steady-cpu-seconds
# threads-changed rss-samples-in-MB".
measure() {
    rm -f "$work"/*.png
    # With job control on, a background command keeps SIGINT (else it starts ignoring it).
    set -m
    (cd "$work" && exec taskset -c "$cores" ./Corvisto -Monitor 0 -Continuous >/dev/null 2>&1) &
    set +m
    local pid=$!
    local samples=""
    local warm_cpu=0 warm_frames=0 warm_threads=""
    for ((second = 0; second < span; second++)); do
        sleep 1
        if ((second + 1 == warmup)); then
            warm_cpu=$(thread_cpu "$pid")
            warm_threads=$(thread_ids "$pid")
            warm_frames=$(find "$work" -maxdepth 1 -name '*.png' | wc -l)
        fi
        if ((second % 5 == 4)); then
            samples+="$(awk '/VmRSS/{printf "%.0f", $2 / 1024}' "/proc/$pid/status") "
        fi
    done
    local ticks
    ticks=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    local end_cpu end_threads frames
    end_cpu=$(thread_cpu "$pid")
    end_threads=$(thread_ids "$pid")
    frames=$(find "$work" -maxdepth 1 -name '*.png' | wc -l)
    kill -INT "$pid"
    wait "$pid" || true
    local changed=0
    [[ "$warm_threads" != "$end_threads" ]] && changed=1
    echo "$frames $(python3 -c "import os; print($ticks / os.sysconf('SC_CLK_TCK'))") $((frames - warm_frames)) $(python3 -c "print(($end_cpu - $warm_cpu) / 1e9)") $changed $samples"
}

echo "Continuous capture of monitor 0 (1920x1080), display $DISPLAY, $(nproc) cores on the machine, tool on cores $cores, ${span} s a run"
echo "$("$work/Corvisto" -? 2>/dev/null | head -1)"
start_scene animated
full=$(measure)
stop_scene
# A still desktop: the pattern without animation, and one xterm whose cursor blinks.
start_scene still
xterm -geometry 80x10+300+700 -bc -bcn 500 -bcf 500 -e bash -c 'sleep 600' >/dev/null 2>&1 &
cursor_pid=$!
sleep 1
blink=$(measure)
python3 - "$full" "$blink" "$warmup" <<'PY'
import sys
def parse(text):
    parts = text.split()
    return int(parts[0]), float(parts[1]), int(parts[2]), float(parts[3]), parts[4] == "1", parts[5:]
def per_frame(cpu, frames):
    return 1000 * cpu / max(frames, 1)
runs = {}
for name, text in (("everything changes", sys.argv[1]), ("a cursor blinks", sys.argv[2])):
    frames, cpu, steady_frames, steady_cpu, changed, rss = parse(text)
    runs[name] = (per_frame(cpu, frames), per_frame(steady_cpu, steady_frames))
    print(f"{name:<20} whole run: {frames:>5} frames {cpu:>6.2f} s CPU {per_frame(cpu, frames):>6.2f} ms a frame;"
          f" after {sys.argv[3]} s: {steady_frames:>5} frames {steady_cpu:>6.3f} s CPU {per_frame(steady_cpu, steady_frames):>6.2f} ms a frame"
          f"{' (threads changed meanwhile)' if changed else ''}; RSS MB {' '.join(rss)}")
full, blink = runs["everything changes"], runs["a cursor blinks"]
print(f"CPU a frame, cursor / everything: whole run {blink[0] / full[0]:.2f}, steady {blink[1] / full[1]:.2f}")
PY
