#!/usr/bin/env bash
# One PNG of monitor 0 (1920x1080) on the same X screen, as whole processes:
# `Corvisto -Monitor 0` against scrot, `ffmpeg -f x11grab -frames:v 1` and ImageMagick
# `import -window root`, each repeated; prints each one's median time and its ratio to
# Corvisto's (above 1: Corvisto is faster). The screen shows desktop-like content: the
# project's test window (gradients and checks) over the whole monitor, two xterms of text
# and a photograph-like picture.
#
# It also measures this machine's floor for the same snapshot, from bench/SnapshotFloor: a
# process that starts, connects, grabs the monitor once and ends (timed beside the tools),
# plus the steady-state time of encoding that frame with the stand-in's PNG encoder on the
# same cores; and prints Corvisto's ratio to it.
#   bench/x11-snapshot.sh [RUNS]
# Without a display of its own it runs itself under scripts/with-xvfb.sh. CORVISTO names
# the executable (default: build/src/Corvisto, which scripts/build.sh builds as Release, with
# SnapshotFloor beside it in build/bench); CORES (a taskset list, such as 12 or 12,13) runs
# every tool on those cores only.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [[ -z "${CORVISTO_XVFB_PID:-}" ]]; then
    exec bash "$root/scripts/with-xvfb.sh" bash "${BASH_SOURCE[0]}" "$@"
fi
runs="${1:-20}"
source "$root/bench/x11-common.sh"
pin=""
if [[ -n "${CORES:-}" ]]; then pin="taskset -c $CORES"; fi
floor="$(dirname "${CORVISTO:-$root/build/src/Corvisto}")/../bench/SnapshotFloor"
if [[ ! -x "$floor" ]]; then
    echo "no SnapshotFloor at $floor (bash scripts/build.sh builds it)" >&2
    exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/x11-snapshot.XXXXXX")"
trap 'stop_scene; rm -rf "$work"' EXIT
prepare_corvisto "$work"
start_scene still
# A photograph's worth of detail: smooth colour fields under grain, the same every run.
convert -size 720x540 -seed 3 plasma:fractal -blur 0x2 -attenuate 0.4 +noise Gaussian -depth 8 "$work/photo.png"
display -title "Benchmark Photo" -geometry +1150+40 "$work/photo.png" &
scene_pids+=($!)
for ((attempt = 0; attempt < 100; attempt++)); do
    if (($(xprop -root _NET_CLIENT_LIST | tr ',' '\n' | grep -c 0x) >= 4)); then break; fi
    sleep 0.1
done
sleep 1

echo "X11 snapshot of monitor 0 (1920x1080), display $DISPLAY, $(nproc) cores${CORES:+, tools on cores $CORES}, $runs runs each, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$("$work/Corvisto" -? 2>/dev/null | head -1)"
python3 - "$runs" "$pin" "$floor" \
    "Corvisto" "cd '$work' && $pin ./Corvisto -Monitor 0 >/dev/null" \
    "scrot" "$pin scrot -o -a 0,0,1920,1080 '$work/scrot.png'" \
    "ffmpeg" "$pin ffmpeg -loglevel error -y -f x11grab -video_size 1920x1080 -i '$DISPLAY+0,0' -frames:v 1 '$work/ffmpeg.png'" \
    "import" "$pin import -window root -crop 1920x1080+0+0 +repage '$work/import.png'" \
    "grab" "$pin '$floor' grab" <<'EOF'
import shlex, statistics, subprocess, sys, time
runs, pin, floor = int(sys.argv[1]), sys.argv[2], sys.argv[3]
pairs = sys.argv[4:]
names, commands = pairs[0::2], pairs[1::2]
times = {name: [] for name in names}
for command in commands:
    subprocess.run(["bash", "-c", command], check=True)  # warm-up: caches, fonts, first connection
# In turn (A B C D ... A B C D ...), so that a change in the machine's load touches all alike;
# the floor's steady encode too, a few encodes a round.
encodes = []
for _ in range(runs):
    for name, command in zip(names, commands):
        began = time.perf_counter()
        subprocess.run(["bash", "-c", command], check=True)
        times[name].append(time.perf_counter() - began)
    encode = subprocess.run(shlex.split(pin) + [floor, "encode", "6"], check=True, capture_output=True, text=True)
    encodes.append(float(encode.stdout.split()[0]))
median = {name: statistics.median(times[name]) * 1000 for name in names}
encode_ms = statistics.median(encodes)
print(f"{'tool':<10} {'median ms':>10} {'min ms':>8} {'max ms':>8} {'to Corvisto':>12}")
for name in names[:-1]:
    print(f"{name:<10} {median[name]:>10.1f} {min(times[name]) * 1000:>8.1f} {max(times[name]) * 1000:>8.1f} {median[name] / median['Corvisto']:>12.2f}")
floor_ms = median["grab"] + encode_ms
print(f"floor: {floor_ms:.1f} ms = start, connect and one grab {median['grab']:.1f} ms (min {min(times['grab']) * 1000:.1f})"
      f" + steady encode {encode_ms:.1f} ms")
print(f"Corvisto: {median['Corvisto'] / median['scrot']:.2f}x scrot's time, {median['Corvisto'] / floor_ms:.2f}x the floor")
EOF
