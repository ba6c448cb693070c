# Runs in the finder host of a simulated network (netlab run): the installed
# nasfinder-cli and nasfinder, each as the user nobody, find a device that
# answers only the broadcast protocol (so port 67 was bound), and no thread of
# either holds a capability while it runs, avahi's poll thread included.
#   in-network.sh DEVICESIM
set -euo pipefail
devicesim=$1
work=$(mktemp -d)
cli=""
window=""
xvfb=""
cleanup() {
    local pid
    for pid in $cli $window $xvfb; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
chmod 0755 "$work"

"$NETLAB_SCRIPT" host "$NETLAB_ID" nas A 198.51.100.10
"$NETLAB_SCRIPT" exec "$NETLAB_ID" nas "$devicesim" --answer broadcast --announce "" \
    --device "ip=198.51.100.10,vendor=Vorn,host=broadcast-only,product=VN,id=b-1" >/dev/null &

cd /
setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/nasfinder-cli --watch --interval 1 \
    >"$work/out" 2>"$work/err" &
cli=$!
for _ in $(seq 100); do grep -q "appeared host=broadcast-only" "$work/out" && break; sleep 0.1; done
grep -q "appeared host=broadcast-only" "$work/out" || { cat "$work/err"; echo "not found" >&2; exit 1; }

# No thread of process $1 holds an effective or permitted capability.
holds_none() {
    local task
    grep -E '^Cap(Inh|Prm|Eff|Amb):' "/proc/$1/status"
    for task in /proc/"$1"/task/*; do
        grep -Eq '^CapEff:[[:space:]]*0{16}$' "$task/status" && grep -Eq '^CapPrm:[[:space:]]*0{16}$' "$task/status" ||
            { echo "thread $task ($(cat "$task/comm")) keeps a capability" >&2; return 1; }
    done
    echo "$(ls "/proc/$1/task" | wc -l) threads, none with a capability"
}
holds_none "$cli"
[ "$(grep -Ec '^Cap(Inh|Prm|Eff|Amb):[[:space:]]*0{16}$' "/proc/$cli/status")" = 4 ] ||
    { echo "still holds a capability" >&2; exit 1; }
# Both vendor methods run (the mDNS search may be off: no avahi here).
if grep -q "search is off, UDP port" "$work/err"; then cat "$work/err"; exit 1; fi
grep -q "could not give up privileges" "$work/err" && { cat "$work/err"; exit 1; }
kill -TERM "$cli"; wait "$cli"; cli=""

# The window, on a private X server, as nobody.
mkdir -m 0700 "$work/runtime" && chown 65534 "$work/runtime"
Xvfb -displayfd 3 -nolisten tcp -ac -screen 0 1024x700x24 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
started=$(date +%s%N)
setpriv --reuid=65534 --regid=65534 --clear-groups env -i PATH=/usr/bin:/bin \
    DISPLAY=":$(cat "$work/display")" XDG_RUNTIME_DIR="$work/runtime" HOME="$work" QT_QPA_PLATFORM=xcb \
    QT_LOGGING_RULES="nasfinder.window.info=true" \
    /usr/bin/nasfinder >"$work/wout" 2>"$work/werr" &
window=$!
for _ in $(seq 100); do grep -q "applicationDidFinishLaunching" "$work/werr" && break; sleep 0.02; done
shown=$(date +%s%N)
grep -q "applicationDidFinishLaunching" "$work/werr" || { cat "$work/werr"; echo "no window" >&2; exit 1; }
for _ in $(seq 100); do grep -q "device row: broadcast-only 198.51.100.10" "$work/werr" && break; sleep 0.1; done
grep -q "device row: broadcast-only 198.51.100.10" "$work/werr" || { cat "$work/werr"; echo "window: not found" >&2; exit 1; }
echo "window shown $(( (shown - started) / 1000000 )) ms after start"
holds_none "$window"
grep -q "could not give up privileges" "$work/werr" && { cat "$work/werr"; exit 1; }
if grep -q "needs permission" "$work/werr"; then cat "$work/werr"; exit 1; fi
kill -TERM "$window"; wait "$window" || { echo "window exit status $?" >&2; exit 1; }
window=""
