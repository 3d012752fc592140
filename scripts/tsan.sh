#!/usr/bin/env bash
# Builds the suite with ThreadSanitizer into build-tsan/ (BUILD_DIR to change) and runs it,
# halting at the first report, with the suppressions of scripts/tsan.supp.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-tsan}"
"$root/scripts/setup.sh"
BUILD_DIR="$build" BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" CORVISTO_SANITIZE=thread "$root/scripts/build.sh"

# Tests that cannot run under ThreadSanitizer.
excluded=(
    # They trace a child process built with it over ptrace and expect its threads exactly,
    # but the sanitizer's own background thread is one more thread of the traced child
    # (started as fork returns there; it is stopped, continued and dumped with the rest).
    'Tracer\.'
    'DebugApi\.TheAttachReportsTheProcessWithHandlesThenItsBreakpoint'
    'DebugApi\.WaitsTimeOutAndWrongAnswersAreRefused'
    'DebugApi\.AProcessNotDebuggedHereIsDumpedInFullAndGoesOn'
    'ProcessSnapshot\.HoldsTheThreadsModulesAndStacksOfAFrozenDebuggee'
    # Likewise, and the dump holds that thread without a start address, since the tracer did
    # not see it start.
    'ProcessSnapshot\.AFullDumpCarriesTheHandlesMemoryRegionsAndThreadsOfTheLiveProcess'
)

export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
cd "$build"
ctest --output-on-failure --timeout 600 -j "${JOBS:-$(nproc)}" -E "$(IFS='|'; echo "${excluded[*]}")"
