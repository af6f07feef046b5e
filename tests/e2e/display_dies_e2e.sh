#!/usr/bin/env bash
# The real executable scanning a tree when its display dies: the X server is killed while the
# scan writes to the catalogue. Qt ends the process with exit(1) when its connection breaks; the
# run must end with that 1 (no crash in what runs at exit) and leave a catalogue that passes
# SQLite's integrity check.
# Arguments: the built application folder.
set -euo pipefail
app_dir=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

work=$(mktemp -d)
app_pid=""
xvfb_pid=""
trap 'for pid in $app_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"' EXIT
mkdir -p "$work/app" "$work/tree"
cp -r "$app_dir"/. "$work/app/"
rm -f "$work"/app/crcData.rsd*
catalogue=$work/app/crcData.rsd
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME"
# Enough files that the scan is still writing when the server goes.
for d in $(seq 1 40); do
    mkdir "$work/tree/$d"
    for f in $(seq 1 100); do printf '%s/%s' "$d" "$f" >"$work/tree/$d/$f.txt"; done
done

fail() {
    echo "FAIL: $*"
    cat "$work/stderr.log" 2>/dev/null || true
    exit 1
}
find_visible() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
shows() { [[ -n "$(find_visible "$1")" ]]; }
scan_started() { grep -q '^\[TLM\]: Scan started: ' "$work/stderr.log"; }

start_xvfb "$work/xvfb.log" -noreset
export DISPLAY=$xvfb_display
"$work/app/tallowmere" >"$work/stderr.log" 2>&1 &
app_pid=$!
wait_until 200 shows '^Tallowmere -  Version 1\.0\.0$' || fail "no main window appeared"
window=$(find_visible '^Tallowmere -  Version 1\.0\.0$')

# File > Open Folder, the tree's path typed into the folder dialog.
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key --clearmodifiers ctrl+o
wait_until 100 shows '^Find Directory$' || fail "no folder dialog appeared"
xdotool windowfocus --sync "$(find_visible '^Find Directory$')" 2>/dev/null || true
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 5 "$work/tree"
xdotool key Return
wait_until 300 scan_started || fail "the scan never started"

kill -KILL "$xvfb_pid"
wait "$xvfb_pid" 2>/dev/null || true
xvfb_pid=""
expect_exit 1 "the display killed during the scan"
app_pid=""
integrity=$(sqlite3 "$catalogue" "PRAGMA integrity_check;")
[[ "$integrity" == ok ]] || fail "the catalogue's integrity check says: $integrity"
echo "PASS: the display died during a scan; the run ended with 1 and the catalogue is intact"
