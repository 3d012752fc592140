#!/usr/bin/env bash
# Frames a second written as numbered PNG files of monitor 0 whose content changes 60
# times a second: `Corvisto -Monitor 0 -Continuous` with Scroll Lock on against
# `ffmpeg -f x11grab -framerate 60 ... -f image2 out-%05d.png`, each for the same span, on
# the same two cores (taskset -c 12,13, or CORES), repeated; prints each one's median rate and the
# ratio of Corvisto's to ffmpeg's (above 1: Corvisto writes more).
#   bench/x11-continuous.sh [SECONDS] [REPEATS]
# SCENE: animated (default: the test window's pattern under two xterms), photo or desktop
# (the frame scene: photograph-like content, or a desktop of text, gradients and a
# photograph, moved along every frame, so every row changes). SIZE: 1080p (default) or 4k
# (a 3840x2160 screen that is one monitor).
# Without a display of its own it runs itself under scripts/with-xvfb.sh. CORVISTO names
# the executable (default: build/src/Corvisto, which scripts/build.sh builds as Release).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
scene="${SCENE:-animated}"
size="${SIZE:-1080p}"
case "$size" in
1080p) width=1920 height=1080 ;;
4k) width=3840 height=2160 ;;
*) echo "SIZE is 1080p or 4k" >&2; exit 2 ;;
esac
if [[ -z "${CORVISTO_XVFB_PID:-}" ]]; then
    if [[ "$size" == 4k ]]; then export CORVISTO_XVFB_SCREEN=3840x2160x24; fi
    exec bash "$root/scripts/with-xvfb.sh" bash "${BASH_SOURCE[0]}" "$@"
fi
if [[ "$size" == 4k ]]; then
    # One monitor over the whole screen.
    xrandr --delmonitor Left >/dev/null && xrandr --delmonitor Right >/dev/null
    xrandr --setmonitor Whole 3840/1016x2160/572+0+0 screen >/dev/null
fi
span="${1:-10}"
repeats="${2:-3}"
cores="${CORES:-12,13}"
source "$root/bench/x11-common.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/x11-continuous.XXXXXX")"
trap 'stop_scene; rm -rf "$work"' EXIT
prepare_corvisto "$work"
case "$scene" in
animated) start_scene animated ;;
photo | desktop) start_frame_scene "$scene" "${width}x${height}" ;;
*) echo "SCENE is animated, photo or desktop" >&2; exit 2 ;;
esac
# The tool writes only while Scroll Lock is on.
xdotool key Scroll_Lock
if ! xset q | grep -q 'Scroll Lock: on'; then
    echo "Scroll Lock did not turn on" >&2
    exit 1
fi

# Runs a command on the two cores for the span, ends it as Control-C does, and prints how
# many PNG files it left in its directory.
frames_written() {
    local directory="$1"
    shift
    rm -f "$directory"/*.png
    (cd "$directory" && timeout -s INT "$span" taskset -c "$cores" "$@" >/dev/null 2>&1) || true
    find "$directory" -maxdepth 1 -name '*.png' | wc -l
}

mkdir -p "$work/ffmpeg"
echo "X11 continuous capture of monitor 0 (${width}x${height}, $scene content changing 60 times a second), display $DISPLAY"
echo "$(nproc) cores on the machine, both tools on cores $cores, ${span} s a run, $repeats runs each"
echo "$("$work/Corvisto" -? 2>/dev/null | head -1)"
corvisto_rates=()
ffmpeg_rates=()
for ((run = 0; run < repeats; run++)); do
    count=$(frames_written "$work" ./Corvisto -Monitor 0 -Continuous)
    corvisto_rates+=("$(python3 -c "print($count / $span)")")
    count=$(frames_written "$work/ffmpeg" ffmpeg -loglevel error -y -f x11grab -framerate 60 -video_size "${width}x${height}" \
        -i "$DISPLAY+0,0" -fps_mode passthrough -f image2 out-%05d.png)
    ffmpeg_rates+=("$(python3 -c "print($count / $span)")")
done
python3 - "${corvisto_rates[*]}" "${ffmpeg_rates[*]}" <<'EOF'
import statistics, sys
corvisto = [float(v) for v in sys.argv[1].split()]
ffmpeg = [float(v) for v in sys.argv[2].split()]
print(f"{'tool':<10} {'median fps':>11} {'runs':>30}")
print(f"{'Corvisto':<10} {statistics.median(corvisto):>11.1f} {' '.join(f'{v:.1f}' for v in corvisto):>30}")
print(f"{'ffmpeg':<10} {statistics.median(ffmpeg):>11.1f} {' '.join(f'{v:.1f}' for v in ffmpeg):>30}")
print(f"Corvisto / ffmpeg: {statistics.median(corvisto) / statistics.median(ffmpeg):.2f}")
EOF
