#!/usr/bin/env bash
# Runs a command on a virtual display of its own, and ends with the command's exit code.
# Usage: xvfb.sh command [argument...]
#
# -noreset: by default the server resets when its last client disconnects and drops whoever
# connects meanwhile, so a program started while a test's xdotool has just left could not
# connect.
set -euo pipefail
. "$(dirname "$0")/common.sh"

log=$(mktemp)
xvfb_pid=""
stop_server() {
    if [[ -n "$xvfb_pid" ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -f "$log"
}
trap stop_server EXIT

start_xvfb "$log" -noreset || exit 1
status=0
DISPLAY=$xvfb_display "$@" || status=$?
exit "$status"
