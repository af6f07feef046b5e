#!/usr/bin/env bash
# The real executable started again and again, each time as the first and only client of a plain
# Xvfb of its own (without -noreset, as a CI job may start one). Such a server resets when its
# last client leaves and drops whoever connects meanwhile: the display check made before Qt
# starts must not leave it so just as Qt connects. Each start must show the main window, and end
# with 0 when the window is closed.
# Arguments: the built application folder, the xclose helper, and how many starts (40 if none).
set -euo pipefail
app_dir=$1
xclose=$2
starts=${3:-40}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

work=$(mktemp -d)
app_pid=""
xvfb_pid=""
stop_server() {
    if [[ -n "$xvfb_pid" ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
        xvfb_pid=""
    fi
}
trap 'if [[ -n "$app_pid" ]]; then kill "$app_pid" 2>/dev/null || true; fi; stop_server; rm -rf "$work"' EXIT
cp -r "$app_dir"/. "$work/"
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME"

fail() {
    echo "FAIL (start $start of $starts): $*"
    cat "$work/stderr.log"
    exit 1
}
running() { kill -0 "$app_pid" 2>/dev/null; }
made_or_ended() { [[ -e "$work/crcData.rsd" ]] || ! running; }
# Sets `window` to the main window's id once it shows.
shown_or_ended() {
    ! running && return 0
    window=$(xdotool search --name '^Tallowmere -  Version 1\.0\.0$' 2>/dev/null | head -n 1 || true)
    [[ -n "$window" ]]
}

for start in $(seq 1 "$starts"); do
    rm -f "$work"/crcData.rsd*
    start_xvfb "$work/xvfb.log"
    export DISPLAY=$xvfb_display
    "$work/tallowmere" >"$work/stderr.log" 2>&1 &
    app_pid=$!
    # Nothing else may connect before Qt has: the server would reset as that client left. The
    # program makes its catalogue once Qt has started, and so connected.
    wait_until 100 made_or_ended || true
    window=""
    wait_until 200 shown_or_ended || true
    if [[ -z "$window" ]]; then
        status=running
        running || { wait "$app_pid" && status=0 || status=$?; }
        fail "no main window appeared (the program: $status)"
    fi
    "$xclose" "$window"
    expect_exit_zero "start $start of $starts: window closed"
    app_pid=""
    stop_server
done
echo "PASS: $starts starts, each the only client of a server that resets, showed the main window and ended with 0"
