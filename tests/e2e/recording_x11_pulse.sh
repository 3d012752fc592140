#!/usr/bin/env bash
# A recording of an X server's monitor while a tone plays into the sound server's default
# sink, as a user makes one: the file has the picture the screen showed and the tone.
# CTest runs it under scripts/with-xvfb.sh and scripts/with-pulseaudio.sh:
#   recording_x11_pulse.sh CORVISTO TEST_WINDOW
set -euo pipefail
corvisto="$1"
test_window="$2"

work="$(mktemp -d "${TMPDIR:-/tmp}/recording-x11-pulse.XXXXXX")"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [[ -n "${KEEP_WORK:-}" ]]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# A private copy, so the file is the only one next to it.
cp "$corvisto" "$work/Corvisto"

# A still picture over the first monitor: the test window's pattern.
# It lives while its commands' input is open.
mkfifo "$work/window" "$work/commands"
exec 4<>"$work/commands"
"$test_window" --seed 5 --geometry 1600x900+100+80 --title "Recording pattern" <&4 >"$work/window" &
pids+=($!)
exec 3<"$work/window"
read -r -t 10 ready <&3 || fail "the test window did not start"
[[ "$ready" == ready* ]] || fail "the test window said: $ready"
# A small animated one in the bottom right corner keeps the screen changing: the capture
# delivers frames only when something changes.
mkfifo "$work/animated"
"$test_window" --seed 9 --geometry 160x120+1720+920 --title "Recording motion" --animate <&4 >"$work/animated" &
pids+=($!)
exec 5<"$work/animated"
read -r -t 10 ready <&5 || fail "the animated window did not start"

# A 440 Hz tone into the default sink for longer than the recording lasts.
ffmpeg -v error -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=30" -ac 2 "$work/tone.wav"
paplay "$work/tone.wav" &
pids+=($!)

# With job control on, the background tool keeps SIGINT (a shell's asynchronous commands
# otherwise start with it ignored, which the tool takes as Control-C being disabled).
set -m
CORVISTO_DESKTOP=x11 CORVISTO_AUDIO=pulse "$work/Corvisto" -Video -Monitor 0 >"$work/output.txt" 2>&1 &
tool=$!
set +m
for _ in $(seq 100); do
    grep -q "Trying to capture monitor" "$work/output.txt" && break
    sleep 0.1
done
grep -q "Trying to capture monitor" "$work/output.txt" || fail "the tool did not start capturing: $(cat "$work/output.txt")"
sleep 5
# What the screen shows, grabbed by an independent tool while the recording runs.
import -window root -crop 1920x1080+0+0 +repage "$work/screen.png"
sleep 1
kill -INT "$tool"
status=0
for _ in $(seq 100); do
    kill -0 "$tool" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$tool" 2>/dev/null && { kill -KILL "$tool"; fail "the tool did not stop within 10 s of SIGINT"; }
wait "$tool" || status=$?
[[ "$status" == 0 ]] || fail "exit status $status: $(cat "$work/output.txt")"

files=("$work"/*.mp4)
[[ ${#files[@]} == 1 && -f "${files[0]}" ]] || fail "not one recording: ${files[*]}"
file="${files[0]}"

probe() { ffprobe -v error -select_streams "$1" -show_entries "stream=$2" -of default=nw=1:nk=1 "$file" | paste -sd' '; }
video="$(probe v codec_name,width,height,r_frame_rate,field_order)"
[[ "$video" == "h264 1920 1080 progressive 60/1" ]] || fail "video stream: $video"
audio="$(probe a codec_name,sample_rate,channels)"
[[ "$audio" == "aac 48000 2" ]] || fail "audio stream: $audio"
# The picture lasts as long as the file, to within two frames, and as long as the run
# recorded (six seconds from the capture's start, at most one poll interval more).
lengths="$(ffprobe -v error -show_entries stream=duration:format=duration -of default=nw=1:nk=1 "$file" | paste -sd' ')"
# A sanitized build runs several times slower: its track lengths are not held to frames.
if [[ "${CORVISTO_SANITIZED:-0}" == 1 ]]; then
    echo "durations not checked in a sanitized build: $lengths"
else
    awk -v lengths="$lengths" 'BEGIN { split(lengths, d, " "); frame = 1 / 60
        exit !(d[3] > 5 && d[3] < 7.5 && (d[1] - d[3]) ^ 2 <= (2 * frame) ^ 2) }' ||
        fail "video, audio and file durations: $lengths"
    # The sound track starts and ends with the picture, to a tenth of a second (an AAC
    # frame, a period and a video frame each way): a null sink's monitor delivers its first
    # data a second or two after the start, and that time is silence in the track, not
    # missing from it.
    spans="$(ffprobe -v error -show_entries stream=codec_type,start_time,duration -of csv=p=0 "$file" | sort | paste -sd' ')"
    awk -v spans="$spans" 'BEGIN { split(spans, s, "[ ,]"); # audio,start,duration video,start,duration
        exit !((s[2] - s[5]) ^ 2 <= 0.1 ^ 2 && (s[2] + s[3] - s[5] - s[6]) ^ 2 <= 0.1 ^ 2) }' ||
        fail "the sound track does not span the picture's time (type, start, duration): $spans"
fi
errors="$(ffmpeg -nostdin -v error -i "$file" -f null - 2>&1)"
[[ -z "$errors" ]] || fail "the file does not decode cleanly: $errors"

# The picture: a frame from the middle of the recording against the grab, both in the
# recording's BT.709 limited-range luma, away from the animated corner.
compared="$(ffmpeg -nostdin -v info -ss 4 -i "$file" -i "$work/screen.png" -filter_complex \
    "[0:v]select=eq(n\,0),crop=1600:880:0:0,format=yuv420p[recorded];[1:v]scale=out_color_matrix=bt709:out_range=tv,format=yuv420p,crop=1600:880:0:0[grabbed];[recorded][grabbed]psnr" \
    -frames:v 1 -f null - 2>&1 || true)"
psnr="$(sed -n 's/.*PSNR y:\([0-9.inf]*\).*/\1/p' <<<"$compared" | tail -1)"
[[ -n "$psnr" ]] || fail "no PSNR measured: $(tail -5 <<<"$compared")"
awk -v value="$psnr" 'BEGIN { exit !(value == "inf" || value >= 35) }' || fail "the picture is not the screen's: luma PSNR $psnr dB"

# The sound: the tone, at 440 Hz. A null sink's monitor starts about two seconds late, so
# the last three seconds are measured: nearly all of their power lies in a band around 440 Hz.
level() {
    ffmpeg -nostdin -v info -ss 3 -i "$file" -vn -af "$1astats=measure_perchannel=none" -f null - 2>&1 |
        sed -n 's/.*RMS level dB: \(-\?[0-9.inf]*\).*/\1/p' | tail -1
}
total="$(level "")"
at_tone="$(level "bandpass=f=440:width_type=h:w=60,")"
elsewhere="$(level "bandpass=f=1500:width_type=h:w=300,")"
awk -v total="$total" -v tone="$at_tone" -v other="$elsewhere" \
    'BEGIN { exit !(total > -30 && tone > total - 3 && (other == "-inf" || other < total - 20)) }' ||
    fail "the tone is not in the track: total $total dB, at 440 Hz $at_tone dB, at 1500 Hz $elsewhere dB"
echo "recorded: video $video, audio $audio, durations (video, audio, file) $lengths, spans ${spans:-unchecked}, luma PSNR $psnr dB, sound $total dB ($at_tone dB at 440 Hz, $elsewhere dB at 1500 Hz)"
