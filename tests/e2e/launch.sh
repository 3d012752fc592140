#!/usr/bin/env bash
# Runs an end-to-end test program for CTest: listing its cases needs no X server, running
# them gets one of their own.
#   launch.sh WITH_XVFB PROGRAM [ARG ...]
set -euo pipefail
with_xvfb="$1"
shift
for argument in "$@"; do
    if [[ "$argument" == --gtest_list_tests ]]; then
        exec "$@"
    fi
done
exec bash "$with_xvfb" "$@"
