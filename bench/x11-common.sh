# What the X11 benchmark scripts share (sourced, under scripts/with-xvfb.sh): the executable
# copied next to where it writes, the scene on monitor 0, and timing with medians.

# Copies the tool into DIR: it writes its files next to itself.
prepare_corvisto() {
    local dir="$1"
    local executable="${CORVISTO:-$root/build/src/Corvisto}"
    if [[ ! -x "$executable" ]]; then
        echo "no Corvisto at $executable (bash scripts/build.sh builds it)" >&2
        exit 1
    fi
    cp "$executable" "$dir/Corvisto"
}

scene_pids=()

# Fills monitor 0 with what is captured: the project's test window (a pattern that changes
# with x, y and, with "animated", 60 times a second) over the whole monitor, and two xterms
# on top, so that the picture is neither flat nor noise.
start_scene() {
    local mode="$1"
    # The one built with the tool, so that a Release build draws at full speed.
    local window
    window="$(dirname "${CORVISTO:-$root/build/src/Corvisto}")/../tests/e2e/TestWindow"
    if [[ ! -x "$window" ]]; then
        echo "no TestWindow next to the build (bash scripts/build.sh builds it)" >&2
        exit 1
    fi
    local fifo
    fifo="$(mktemp -u)"
    mkfifo "$fifo"
    local options=(--seed 3 --geometry 1920x1080+0+0 --title "Benchmark Scene")
    if [[ "$mode" == animated ]]; then options+=(--animate); fi
    # Its standard input stays open (the fifo) for as long as the scene runs.
    "$window" "${options[@]}" <"$fifo" >/dev/null &
    scene_pids+=($!)
    exec {scene_input}>"$fifo"
    rm -f "$fifo"
    xterm -geometry 100x30+200+150 -e top -d 600 >/dev/null 2>&1 &
    scene_pids+=($!)
    xterm -geometry 80x20+1000+500 -e bash -c 'ls -l /usr/bin | head -40; sleep 600' >/dev/null 2>&1 &
    scene_pids+=($!)
    # Settled once the window manager lists all three and they had time to draw.
    for ((attempt = 0; attempt < 100; attempt++)); do
        if (($(xprop -root _NET_CLIENT_LIST | tr ',' '\n' | grep -c 0x) >= 3)); then break; fi
        sleep 0.1
    done
    sleep 1
}

# Fills monitor 0 (WxH at +0+0) with the frame scene, which shows a new frame 60 times a
# second, each one of the whole window moved along: KIND photo (a photograph's grain over
# smooth shapes) or desktop (a wallpaper gradient, windows of text, a photograph), so that
# every row of every frame changes. The scene is the one built in this tree, whichever
# executable is measured.
start_frame_scene() {
    local kind="$1" size="$2"
    local scene="$root/build/tests/e2e/FrameScene"
    if [[ ! -x "$scene" ]]; then
        echo "no FrameScene at $scene (bash scripts/build.sh builds it)" >&2
        exit 1
    fi
    local fifo
    fifo="$(mktemp -u)"
    mkfifo "$fifo"
    "$scene" --geometry "$size+0+0" "--$kind" <"$fifo" >"$fifo.out" &
    scene_pids+=($!)
    exec {scene_input}>"$fifo"
    rm -f "$fifo"
    for ((attempt = 0; attempt < 100; attempt++)); do
        if grep -q ready "$fifo.out" 2>/dev/null; then break; fi
        sleep 0.1
    done
    rm -f "$fifo.out"
    sleep 0.5
}

stop_scene() {
    local pid
    for pid in "${scene_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${scene_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    scene_pids=()
}

# time_commands RUNS NAME COMMAND [NAME COMMAND ...]: the first command is the reference.
# Runs them in turn (A B C D A B C D ...) after one warm-up each, and prints each one's
# median, minimum and maximum wall time and its median's ratio to the reference's.
time_commands() {
    local runs="$1"
    shift
    python3 - "$runs" "$@" <<'EOF'
import statistics, subprocess, sys, time
runs = int(sys.argv[1])
pairs = sys.argv[2:]
names, commands = pairs[0::2], pairs[1::2]
times = {name: [] for name in names}
for name, command in zip(names, commands):
    subprocess.run(["bash", "-c", command], check=True)  # warm-up: caches, fonts, first connection
for _ in range(runs):
    for name, command in zip(names, commands):
        began = time.perf_counter()
        subprocess.run(["bash", "-c", command], check=True)
        times[name].append(time.perf_counter() - began)
reference = statistics.median(times[names[0]])
print(f"{'tool':<10} {'median ms':>10} {'min ms':>8} {'max ms':>8} {'ratio to ' + names[0]:>20}")
for name in names:
    median = statistics.median(times[name])
    print(f"{name:<10} {median * 1000:>10.1f} {min(times[name]) * 1000:>8.1f} {max(times[name]) * 1000:>8.1f} {median / reference:>20.2f}")
EOF
}
