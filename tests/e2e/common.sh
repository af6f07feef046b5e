# Shared by the end-to-end scripts, which set `app_pid` to the program's process and keep its
# output in "$work/stderr.log".

# Waits at most 10 s for the program to end, and fails unless it ended with exit code $1; $2 says
# what ended it.
expect_exit() {
    local want=$1 status=""
    for _ in $(seq 1 100); do
        if ! kill -0 "$app_pid" 2>/dev/null; then
            wait "$app_pid" && status=0 || status=$?
            break
        fi
        sleep 0.1
    done
    if [[ -z "$status" ]]; then
        echo "FAIL: the program did not end ($2)"
        exit 1
    fi
    if [[ "$status" != "$want" ]]; then
        echo "FAIL: exit code $status, not $want ($2)"
        cat "$work/stderr.log"
        exit 1
    fi
}
expect_exit_zero() { expect_exit 0 "$1"; }

# Waits at most $1 tenths of a second for the command that follows to succeed.
wait_until() {
    local tenths=$1
    shift
    for _ in $(seq 1 "$tenths"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# Starts an Xvfb of the test's own, with the options given ($2...) besides its size; the server's
# messages go to the file $1. The server chooses a free display itself (-displayfd) and names it
# only once it accepts connections, so tests that start at the same moment never race for a
# number (as they do with xvfb-run -a, which picks a number first and starts the server
# afterwards). Sets `xvfb_pid` and `xvfb_display` (":N"); fails when the server ends (the pipe
# the number comes through closes, and the read fails at once), or names no display within 30 s.
start_xvfb() {
    local log=$1 fd number
    shift
    exec {fd}< <(exec Xvfb -displayfd 1 "$@" -screen 0 1280x1024x24 -nolisten tcp 2>"$log")
    xvfb_pid=$!
    if ! read -r -t 30 -u "$fd" number || [[ ! "$number" =~ ^[0-9]+$ ]]; then
        exec {fd}<&-
        echo "Xvfb ended, or reported no display within 30 s" >&2
        cat "$log" >&2
        return 1
    fi
    exec {fd}<&-
    xvfb_display=":$number"
}
