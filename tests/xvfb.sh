# Sourced by the scripts that drive the program under X.
#
# start_xvfb FILE: starts a private X server, which picks a free display
# number itself and names it once it accepts connections, so parallel runs
# never race for one. Sets DISPLAY and xvfb_pid; the caller kills xvfb_pid.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$1" 2>/dev/null &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$1" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb did not start" >&2; return 1; }
        sleep 0.05
    done
    [ -s "$1" ] || { echo "Xvfb gave no display number" >&2; return 1; }
    export DISPLAY=:$(tr -d '\n' <"$1")
}
