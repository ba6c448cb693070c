# Runs inside the finder host of a network made by 'netlab run' (see
# scripts/bench). Writes one JSON line per measurement to $BENCH_OUT/*.jsonl;
# scripts/lib/bench-report.py turns them into docs/performance.md. netlab
# removes the hosts and their processes when this ends; the processes started
# here are also stopped by pid on every exit path.
set -euo pipefail

lab() { "$NETLAB_SCRIPT" "$@"; }
# For a process started in the background: the script itself, not the
# function, so that $! is the program's own pid (netlab execs it), and
# stopping it stops the program.
lab_bg() { exec "$NETLAB_SCRIPT" "$@"; }
B=$BENCH_BIN
O=$BENCH_OUT
ROUNDS=$BENCH_ROUNDS
work=$(mktemp -d)
chmod 755 "$work"
started=()
cleanup() {
    local p
    for p in "${started[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

say() { printf '   %s\n' "$*" >&2; }

# Device hosts: 'many' carries 2,000 addresses from 198.18.0.0/16 (one per
# simulated device), 'src' sends the streams.
addresses=()
for ((k = 1; k <= 2000; k++)); do addresses+=("198.18.$((k / 256)).$((k % 256))/16"); done
lab host "$NETLAB_ID" many A "${addresses[@]}"
lab host "$NETLAB_ID" src A 198.51.100.30

# The ordinary user: a copy of the programs with the port-67 capability, as
# the package installs them, run as nobody.
cp "$B/nasfinder_netbench" "$B/nasfinder-cli" "$work/"
setcap cap_net_bind_service=+ep "$work/nasfinder_netbench"
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }

# Waits until FILE says "ready" (at most 8 s); WHAT names it otherwise.
wait_ready() {
    local file=$1 what=$2 tries=0
    until grep -q ready "$file"; do
        sleep 0.02
        tries=$((tries + 1))
        [ $tries -lt 400 ] || { echo "$what did not start" >&2; exit 1; }
    done
}

# Simulated devices in host 'many'; the pid of the process started goes to
# the caller through $sim_pid.
start_devices() {
    local n=$1
    lab_bg exec "$NETLAB_ID" many "$B/devicesim" --device \
        "ip=198.18.0.1,id=bench,host=nas,vendor=VORN,product=V4" --count "$n" \
        --announce "" --burst >"$work/sim.out" 2>&1 &
    sim_pid=$!
    started+=("$sim_pid")
    wait_ready "$work/sim.out" devicesim
}
stop_devices() {
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
}
rcvbuf_errors() { nstat -az UdpRcvbufErrors | awk '/UdpRcvbufErrors/ {print $2}'; }

# 1. Bursts: N devices answer one search at once, by both protocols.
# who: root (as the tests run), nobody (the package's capability, this
# machine's net.core.rmem_max), nobody-debian (what Debian's default
# rmem_max of 212,992 grants: the engine is asked for that much).
say "bursts"
for n in 100 500 1000 2000; do
    start_devices "$n"
    for ((r = 0; r < ROUNDS; r++)); do
        for who in root nobody nobody-debian; do
            before=$(rcvbuf_errors)
            case $who in
                root) line=$("$B/nasfinder_netbench" burst --expect "$n" --timeout 8) ;;
                nobody) line=$(as_nobody "$work/nasfinder_netbench" burst --expect "$n" --timeout 8) ;;
                nobody-debian) line=$(NASFINDER_RECEIVE_BUFFER=212992 as_nobody \
                    "$work/nasfinder_netbench" burst --expect "$n" --timeout 8) ;;
            esac
            after=$(rcvbuf_errors)
            echo "{\"n\": $n, \"who\": \"$who\", \"dropped\": $((after - before)), \"result\": $line}" \
                >>"$O/burst.jsonl"
            sleep 0.3
        done
    done
    stop_devices
    say "  $n devices done"
done

# 2. Stream throughput and 3. latency: the engine against a bare receive loop
# on the same port, alternating within each round.
receive_against() {
    local file=$1 mode=$2 rate=$3; shift 3
    local logdir="$work/log"
    rm -rf "$logdir"
    mkdir -p "$logdir"
    local args=("$mode" --seconds 2 --timeout 8)
    case $1 in
        bare) args+=(--bare) ;;
        log) args+=(--log "$logdir/") ;;
        off) ;;
    esac
    NASFINDER_LOG_MAX_BYTES=4000000000 "$B/nasfinder_netbench" "${args[@]}" >"$work/recv.out" &
    local rp=$!
    started+=("$rp")
    wait_ready "$work/recv.out" receiver
    local flood=(flood --seconds 2.6 --max 3000000)
    [ "$rate" = 0 ] || flood+=(--rate "$rate")
    lab exec "$NETLAB_ID" src "$B/nasfinder_netbench" "${flood[@]}" >"$work/flood.out"
    wait "$rp"
    echo "{\"receiver\": \"$1\", \"result\": $(tail -1 "$work/recv.out"), \"flood\": $(cat "$work/flood.out")}" \
        >>"$O/$file"
}
say "stream throughput"
for ((r = 0; r < ROUNDS; r++)); do
    for receiver in bare off log; do receive_against stream.jsonl stream 0 "$receiver"; done
done
say "latency"
for ((r = 0; r < ROUNDS; r++)); do
    for receiver in bare off; do receive_against latency.jsonl latency 1000 "$receiver"; done
done

# 4. Memory and idle CPU of both front ends with 100 devices listed: resident
# size 3 s after start, CPU time used from 4 s to 9 s (answers are in; the
# next search is at 10 s).
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
measure_front_end() {
    local name=$1; shift
    "$@" >/dev/null 2>&1 &
    local pid=$!
    started+=("$pid")
    sleep 3
    local rss
    rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
    sleep 1
    local t0 t1
    t0=$(cpu_ticks "$pid")
    sleep 5
    t1=$(cpu_ticks "$pid")
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "{\"program\": \"$name\", \"rss_kib\": $rss, \"idle_ticks_5s\": $((t1 - t0)), \"hz\": $(getconf CLK_TCK)}" \
        >>"$O/frontends.jsonl"
}
say "front ends"
start_devices 100
measure_front_end nasfinder-cli "$B/nasfinder-cli" --wait 12 --json
if [ -x "$B/nasfinder" ]; then
    xdg=$(mktemp -d)
    QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$xdg" measure_front_end nasfinder "$B/nasfinder"
    rm -rf "$xdg"
fi
stop_devices

# 5. Other makers: 100 WS-Discovery computers (each with a metadata server
# of its own) and 100 NetBIOS hosts answering one search at once, played by
# lansim in one host; then the terminal front end's peak memory with every
# source on, these 200 and 100 vendor devices listed.
say "other makers"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
hosts=()
wsd_list=""
nb_list=""
for ((k = 1; k <= 100; k++)); do
    hosts+=("198.19.50.$k/24" "198.51.100.$((100 + k))/24")
    wsd_list+="198.19.50.$k,"
    nb_list+="198.51.100.$((100 + k)),"
done
lab host "$NETLAB_ID" others A "${hosts[@]}"
lab_bg exec "$NETLAB_ID" others /usr/bin/python3 "$here/tests/netlab/lansim.py" --many \
    --address 198.19.50.1 --seconds 600 --wsd-addresses "$wsd_list" \
    --netbios-addresses "$nb_list" >"$work/lansim.out" 2>&1 &
started+=("$!")
wait_ready "$work/lansim.out" lansim
for ((r = 0; r < ROUNDS; r++)); do
    line=$("$B/nasfinder_netbench" others --expect 200 --timeout 10)
    echo "{\"result\": $line}" >>"$O/others.jsonl"
    sleep 0.5
done
start_devices 100
"$B/nasfinder-cli" --wait 8 --json >"$work/others-cli.json" 2>/dev/null &
cli_pid=$!
started+=("$cli_pid")
sleep 7.5
hwm=$(awk '/VmHWM/ {print $2}' "/proc/$cli_pid/status")
wait "$cli_pid" || true
rows=$(/usr/bin/python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' "$work/others-cli.json")
echo "{\"program\": \"nasfinder-cli\", \"peak_rss_kib\": $hwm, \"rows\": $rows}" >>"$O/others-memory.jsonl"
stop_devices
