#!/usr/bin/env bash
# Sets up, builds and runs the main job: Corvisto with the given arguments (default: a capture
# of monitor 0, on the built-in virtual desktop when there is no display).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
if (($# == 0)); then set -- -Monitor 0; fi
exec "${BUILD_DIR:-$root/build}/src/Corvisto" "$@"
