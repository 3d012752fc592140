#!/usr/bin/env bash
# Configures and builds into build/ (BUILD_DIR to change; CORVISTO_SANITIZE=address|undefined|thread).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DCORVISTO_SANITIZE="${CORVISTO_SANITIZE:-}" >/dev/null
cmake --build "$build" --parallel "${JOBS:-$(nproc)}"
