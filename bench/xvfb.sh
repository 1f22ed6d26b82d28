# Sourced by the benchmark scripts: one Xvfb for the whole run, unless PELCH_BENCH_DISPLAY names one
# that is already up. Sets DISPLAY; the caller's EXIT trap calls stop_xvfb.
xvfb_pid=""
start_xvfb() {
    if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
        XDG_RUNTIME_DIR=$(mktemp -d)
        chmod 700 "$XDG_RUNTIME_DIR"
        export XDG_RUNTIME_DIR
    fi
    if [ -n "${PELCH_BENCH_DISPLAY:-}" ]; then
        export DISPLAY="$PELCH_BENCH_DISPLAY"
        return
    fi
    _xvfb_file=$(mktemp)
    # -displayfd picks a free display number and writes it once the server accepts connections.
    Xvfb -displayfd 9 -screen 0 1920x1200x24 -nolisten tcp 9>"$_xvfb_file" 2>/dev/null &
    xvfb_pid=$!
    _tries=0
    while [ ! -s "$_xvfb_file" ]; do
        _tries=$((_tries + 1))
        if [ $_tries -gt 100 ]; then
            echo "Xvfb did not start" >&2
            exit 1
        fi
        sleep 0.1
    done
    export DISPLAY=":$(cat "$_xvfb_file")"
    export PELCH_BENCH_DISPLAY="$DISPLAY"
    rm -f "$_xvfb_file"
}
stop_xvfb() {
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
