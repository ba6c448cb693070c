# Runs inside the finder host of a network made by 'netlab run' (see
# scripts/soak). netlab removes the hosts and their processes when this ends.
set -euo pipefail
lab() { "$NETLAB_SCRIPT" "$@"; }
B=$SOAK_BIN
minutes=$SOAK_MINUTES
work=$(mktemp -d)
pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# 500 device addresses on one host; group a (the first 250) stays, group b
# (the other 250) comes and goes.
addresses=()
for ((k = 1; k <= 500; k++)); do addresses+=("198.18.$((k / 256)).$((k % 256))/16"); done
lab host "$NETLAB_ID" many A "${addresses[@]}"
lab host "$NETLAB_ID" junk A 198.51.100.99
# group NAME FIRST-IP: starts 250 devices; their process's pid goes to $started
# (netlab exec execs into devicesim, so $! is devicesim itself).
group() {
    "$NETLAB_SCRIPT" exec "$NETLAB_ID" many "$B/devicesim" --device \
        "ip=$2,id=$1,host=$1,vendor=VORN,product=P" --count 250 --quiet >/dev/null 2>&1 &
    started=$!
    pids+=("$started")
}
group a 198.18.0.1
group b 198.18.0.251
b=$started

# Junk: 2,000 datagrams a second of random bytes and broken SSDP to every
# port the finder listens on, for the whole soak (bounded in time).
cat >"$work/junk.py" <<'PY'
import os, random, socket, sys, time
end = time.monotonic() + float(sys.argv[1])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
ports = [67, 1900, 1530, 1550]
sent = 0
start = time.monotonic()
while time.monotonic() < end:
    for _ in range(200):
        if random.random() < 0.5:
            data = os.urandom(random.randint(1, 300))
        else:
            data = (b"NOTIFY * HTTP/1.1\r\nNTS: ssdp:alive\r\nSERVER: YORA/%d\r\nUSN: uuid:%d::x\r\n"
                    % (random.randint(0, 9), random.randint(0, 1 << 30)))
        try:
            s.sendto(data, ("198.51.100.1", random.choice(ports)))
        except OSError:
            pass
        sent += 1
    # 200 every 0.1 s: 2,000 a second
    time.sleep(max(0.0, start + sent / 2000.0 - time.monotonic()))
print(sent)
PY
"$NETLAB_SCRIPT" exec "$NETLAB_ID" junk python3 "$work/junk.py" $((minutes * 60 - 10)) >"$work/junk.out" 2>&1 &
junk=$!
pids+=("$junk")

"$B/nasfinder-cli" --watch --json --vendors-only >"$work/watch" 2>"$work/err" &
cli=$!
pids+=("$cli")

sample() {
    printf 'minute %3s: rss %6d KiB, fds %3d, threads %2d, events %d\n' "$1" \
        "$(awk '/^VmRSS/ {print $2}' "/proc/$cli/status")" "$(ls "/proc/$cli/fd" | wc -l)" \
        "$(ls "/proc/$cli/task" | wc -l)" "$(wc -l <"$work/watch")"
}
b_on=true
for ((m = 1; m <= minutes; m++)); do
    # Group b: on for two minutes, off for one (its devices say goodbye).
    if $b_on && ((m % 3 == 0)); then
        kill -TERM "$b"; wait "$b" 2>/dev/null || true; b_on=false
    elif ! $b_on; then
        group b 198.18.0.251; b=$started; b_on=true
    fi
    sleep 60
    sample "$m"
done
$b_on || { group b 198.18.0.251; b=$started; b_on=true; }
wait "$junk" || true  # it ends ten seconds before the last minute
sleep 25  # two search cycles with all 500 alive
sample end
kill -TERM "$cli"; wait "$cli" || true
listed=$(python3 - "$work/watch" <<'PY'
import json, sys
shown = set()
for line in open(sys.argv[1]):
    e = json.loads(line)
    (shown.add if e["event"] == "appeared" else shown.discard)(e["ip"])
print(len(shown))
PY
)
echo "end: listed $listed of 500 alive; junk sent $(cat "$work/junk.out" 2>/dev/null || echo '?');" \
     "stderr: $(head -c 300 "$work/err" | tr '\n' ' ')"
