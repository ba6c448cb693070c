# Runs inside the finder host of a network made by 'netlab run' (see
# scripts/hostile): the trials of scripts/lib/hostile/ (all, or those named in
# HOSTILE_TRIALS) against the real nasfinder-cli, each printing one line of
# figures per case. netlab removes the hosts and their processes when this
# ends. The helpers below are the trials' common ground.
set -euo pipefail

lab() { "$NETLAB_SCRIPT" "$@"; }
BIN=$TRIAL_BIN
ROOT_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# sim NAME LAN IP ARGS...: a device host with one simulated device; prints its pid.
sim() {
    local host=$1 lan=$2 ip=$3; shift 3
    lab host "$NETLAB_ID" "$host" "$lan" "$ip"
    "$NETLAB_SCRIPT" exec "$NETLAB_ID" "$host" "$BIN/devicesim" --device \
        "ip=$ip,vendor=VORN,host=$host,product=P,id=id-$host" "$@" >/dev/null 2>&1 &
    echo $!
}
rss_of() { /usr/bin/time -f %M -o "$work/rss" "$@"; }
# listed FILE IP...: "IP=NAME" for each real host in the JSON list FILE, and
# how many rows are in 198.18.0.0/15.
listed() {
    python3 - "$@" <<'PY'
import json, sys
rows = {r["ip"]: r for r in json.load(open(sys.argv[1]))}
out = ["%s=%s" % (ip, rows[ip].get("name") if ip in rows else "MISSING") for ip in sys.argv[2:]]
spoofed = sum(1 for ip in rows if ip.startswith("198.18.") or ip.startswith("198.19."))
print(", ".join(out) + "; spoofed rows: %d" % spoofed)
PY
}
LANSIM="$ROOT_DIR/tests/netlab/lansim.py"
# simulate HOST LAN IP ARGS...: lansim in a new host, once its sockets are
# open; prints its pid.
simulate() {
    local host=$1 lan=$2 ip=$3; shift 3
    lab host "$NETLAB_ID" "$host" "$lan" "$ip"
    "$NETLAB_SCRIPT" exec "$NETLAB_ID" "$host" python3 "$LANSIM" --address "$ip" --seconds 30 \
        "$@" >"$work/$host.out" 2>&1 &
    local pid=$!
    for _ in $(seq 100); do grep -qs ready "$work/$host.out" && break; sleep 0.1; done
    echo "$pid"
}
# said LOG: how many times the log says answers from off the LANs were
# refused (the log is the vendors' engine's: each search below runs it too).
said() { cat "$1"/* 2>/dev/null | grep -c 'outside every local subnet' || true; }

for trial in ${HOSTILE_TRIALS:-$(cd "$ROOT_DIR/scripts/lib/hostile" && ls *.sh | sed 's/\.sh$//')}; do
    [ -f "$ROOT_DIR/scripts/lib/hostile/$trial.sh" ] || { echo "no trial '$trial'" >&2; exit 2; }
    # shellcheck source=/dev/null
    source "$ROOT_DIR/scripts/lib/hostile/$trial.sh"
done
