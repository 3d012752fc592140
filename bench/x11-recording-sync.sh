#!/usr/bin/env bash
# Picture and sound together over a long recording: bench/SyncScene flashes monitor 0 white
# and beeps 1 kHz into the default sink once a second, with no sound at all for 10 s in the
# middle (the sink goes idle); `Corvisto -Video -Monitor 0` records it on two cores (CORES,
# default 0,1) for SECONDS (default 600). Prints the beeps' offsets from their flashes in the
# file at the start and at the end, the largest, and the largest gap or overlap between the
# file's audio packets (a frame is 16.7 ms).
#   bench/x11-recording-sync.sh [SECONDS]
# The sound server is PipeWire (whose null sink suspends while nothing plays, as a Windows
# endpoint stops delivering) unless CORVISTO_SOUND_SERVER says otherwise. Without servers of
# its own it runs itself under scripts/with-xvfb.sh and scripts/with-pulseaudio.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [[ -z "${CORVISTO_XVFB_PID:-}" ]]; then
    exec bash "$root/scripts/with-xvfb.sh" bash "${BASH_SOURCE[0]}" "$@"
fi
if [[ -z "${CORVISTO_PULSE_PID:-}" ]]; then
    export CORVISTO_SOUND_SERVER="${CORVISTO_SOUND_SERVER:-pipewire}"
    exec bash "$root/scripts/with-pulseaudio.sh" bash "${BASH_SOURCE[0]}" "$@"
fi
span="${1:-600}"
cores="${CORES:-0,1}"
source "$root/bench/recording-common.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/x11-recording-sync.XXXXXX")"
trap 'stop_recording_scene; rm -rf "$work"' EXIT
prepare_corvisto "$work"
scene="$build/bench/SyncScene"
if [[ ! -x "$scene" ]]; then
    echo "no SyncScene in the build (bash scripts/build.sh builds it)" >&2
    exit 1
fi
use_sink_monitor
pause_at=$(python3 -c "print(max(5, $span / 2))")
fifo="$(mktemp -u)"
mkfifo "$fifo"
# The scene's clock starts before the recording; the pause is in the recording's middle.
"$scene" --geometry 1920x1080+0+0 --pause-at "$(python3 -c "print($pause_at + 2)")" --pause-for 10 <"$fifo" >"$work/scene.out" &
recording_pids+=($!)
exec {sync_scene_input}>"$fifo"
rm -f "$fifo"
sleep 2

echo "A/V sync: flash and 1 kHz beep once a second, no sound from ${pause_at} s for 10 s, display $DISPLAY, $CORVISTO_SOUND_SERVER"
echo "$(nproc) cores on the machine, Corvisto on cores $cores, ${span} s; load: $(uptime | sed 's/.*load/load/')"
python3 "$measure" run "$span" "$work/corvisto.json" taskset -c "$cores" "$work/Corvisto" -Video -Monitor 0
# The tool names its file after the monitor.
recorded="$(ls -t "$work"/*.mp4 | head -1)"
echo "load after: $(uptime | sed 's/.*load/load/')"
python3 "$measure" summary "$work/corvisto.json"
python3 "$measure" sync "$recorded"
if [[ -n "${KEEP:-}" ]]; then
    mkdir -p "$KEEP"
    cp "$work/corvisto.json" "$work/scene.out" "$recorded" "$KEEP/"
    echo "files kept in $KEEP"
fi
