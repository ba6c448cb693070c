# Runs inside the finder host of a network made by 'netlab run' (see
# scripts/bench). Writes one JSON line per measurement to $BENCH_OUT/*.jsonl;
# scripts/lib/bench-report.py turns them into docs/performance.md. netlab
# removes the hosts and their processes when this ends; the processes started
# here are also stopped by pid on every exit path.
#
# BENCH_BIN holds the programs of the tree measured ("after"); BENCH_BEFORE_BIN,
# when set, those of the revision it is compared with ("before"): its
# nasfinder_netbench (burst, stream, latency) and nasfinder-cli. The two take
# turns within each round, so that the machine's other load falls on both.
set -euo pipefail

lab() { "$NETLAB_SCRIPT" "$@"; }
# For a process started in the background: the script itself, not the
# function, so that $! is the program's own pid (netlab execs it), and
# stopping it stops the program.
lab_bg() { exec "$NETLAB_SCRIPT" "$@"; }
B=$BENCH_BIN
PB=${BENCH_BEFORE_BIN:-}
O=$BENCH_OUT
ROUNDS=$BENCH_ROUNDS
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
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
builds=(after)
if [ -n "$PB" ]; then builds+=(before); fi
# The builds in the order round $1 runs them: the first place alternates,
# so that neither always follows the bare loop.
in_turn() { if [ $(($1 % 2)) = 0 ]; then echo "${builds[@]}"; else echo "${builds[@]}" | tr ' ' '\n' | tac | tr '\n' ' '; fi; }
# The nasfinder_netbench of a build.
netbench() { if [ "$1" = before ]; then echo "$PB/nasfinder_netbench"; else echo "$B/nasfinder_netbench"; fi; }

# Waits until FILE says "ready" (at most 8 s); WHAT names it otherwise.
wait_ready() {
    local file=$1 what=$2 tries=0
    until grep -qs ready "$file"; do
        sleep 0.02
        tries=$((tries + 1))
        [ $tries -lt 400 ] || { echo "$what did not start" >&2; exit 1; }
    done
}

# 7. Peers: each of the other makers' sources against the program a user
# would pick for that protocol, at N hosts on one LAN (one device host with
# N addresses; DNS-SD: a device daemon publishing N services, each on a host
# name and address of its own). Per round and N: nasfinder-cli --sources S
# with --watch (each row's time) and one-shot without --wait (rows at exit,
# the time to exit, peak memory and CPU), and the peer, in alternating order.
# Everything runs in the simulated network's namespaces. Runs after the
# other trials, or alone when BENCH_PART=peers (scripts/bench --peers);
# BENCH_PEER_N and BENCH_PEER_SOURCES narrow it (for a try-out).
peer_trials() {
    say "peers"
    cat /proc/loadavg >>"$O/load.txt"
    local run=(/usr/bin/python3 "$here/scripts/lib/bench-peer-run.py")
    local rounds=3 ns sources
    [ "$ROUNDS" = 1 ] && rounds=1
    read -r -a ns <<<"${BENCH_PEER_N:-10 100 500}"
    read -r -a sources <<<"${BENCH_PEER_SOURCES:-netbios upnp wsd mdns}"
    local all=() k
    for ((k = 0; k < 500; k++)); do all+=("198.18.$((20 + k / 250)).$((1 + k % 250))"); done
    # 198.51.100.240 first: the host's own address on the LAN, which
    # receives the LAN's broadcasts.
    local peer_addresses=(198.51.100.240/24)
    for k in "${all[@]}"; do peer_addresses+=("$k/16"); done
    lab host "$NETLAB_ID" peerhost A "${peer_addresses[@]}"
    lab host "$NETLAB_ID" dnssd A 198.51.100.241/24
    if [ -z "${bus:-}" ] && command -v avahi-daemon >/dev/null && command -v dbus-daemon >/dev/null; then
        bus=$(lab avahi "$NETLAB_ID" finder lanA,lanB) || bus=""
        [ -z "$bus" ] || started+=("$(cat "/tmp/netlab-$NETLAB_ID-finder/avahi.pid")")
    fi
    local source n r who order list expect="$work/expected" sim="" dropped
    for source in "${sources[@]}"; do
        if [ "$source" = mdns ] && [ -z "${bus:-}" ]; then
            say "  DNS-SD: no avahi daemon, skipped"
            continue
        fi
        for n in "${ns[@]}"; do
            printf '%s\n' "${all[@]:0:n}" >"$expect"
            list=$(printf '%s,' "${all[@]:0:n}")
            case $source in
                netbios | upnp | wsd)
                    lab_bg exec "$NETLAB_ID" peerhost /usr/bin/python3 "$here/tests/netlab/lansim.py" \
                        --many --address 198.51.100.240 --seconds 600 "--$source-addresses" "$list" \
                        >"$work/peersim.out" 2>&1 &
                    sim=$!
                    started+=("$sim")
                    wait_ready "$work/peersim.out" lansim
                    ;;
                mdns) start_dnssd "$n" ;;
            esac
            for ((r = 0; r < rounds; r++)); do
                order=(watch oneshot peer)
                [ $((r % 2)) = 0 ] || order=(peer oneshot watch)
                for who in "${order[@]}"; do
                    # Answers the finder's sockets had no room for, in this run.
                    dropped=$(nstat -az UdpRcvbufErrors | awk '/UdpRcvbufErrors/ {print $2}')
                    line=$(peer_run "$source" "$who")
                    dropped=$(($(nstat -az UdpRcvbufErrors | awk '/UdpRcvbufErrors/ {print $2}') - dropped))
                    echo "{\"source\": \"$source\", \"n\": $n, \"round\": $r, \"who\": \"$who\", \"dropped\": $dropped, \"result\": $line}" \
                        >>"$O/peers.jsonl"
                    sleep 0.3
                done
            done
            if [ "$source" = mdns ]; then
                stop_dnssd
            else
                kill "$sim" 2>/dev/null || true
                wait "$sim" 2>/dev/null || true
            fi
            say "  $source, $n hosts done"
        done
    done
    cat /proc/loadavg >>"$O/load.txt"
}

# One run of peer_trials: ours (watch or oneshot) or the peer, for SOURCE;
# prints bench-peer-run.py's JSON object.
peer_run() {
    local source=$1 who=$2 cmd reader limit=15 extra=()
    if [ "$who" = peer ]; then
        case $source in
            netbios) cmd=(nbtscan -f "$work/expected"); reader=nbtscan ;;
            upnp) cmd=(gssdp-discover -i lanA -t upnp:rootdevice -n 3); reader=gssdp ;;
            # A daemon: stopped 1 s after its last expected row, or at 12 s.
            wsd) cmd=(/usr/bin/python3 /usr/sbin/wsdd -i lanA -4 -D -o -v -s -n BENCHPEER
                      -U 6f1c2a9e-0b7d-4c55-9d3e-2f8a41b0c7d1)
                 reader=wsdd; limit=12; extra=(--enough 1 --mark "scheduling Probe message") ;;
            mdns) cmd=(avahi-browse -rpt _smb._tcp); reader=avahi-browse ;;
        esac
    else
        cmd=("$B/nasfinder-cli" --sources "$source" --json)
        if [ "$who" = watch ]; then
            cmd+=(--watch); reader=nasfinder; limit=12; extra=(--enough 1)
        else
            reader=none; extra=(--json-list)
        fi
    fi
    DBUS_SYSTEM_BUS_ADDRESS="${bus:-$DBUS_SYSTEM_BUS_ADDRESS}" "${run[@]}" --reader "$reader" \
        --expect "$work/expected" --limit "$limit" "${extra[@]}" -- "${cmd[@]}"
}

# The DNS-SD device: an avahi daemon of host 'dnssd' publishing N services
# (_smb._tcp, DNSSD000...) from static service files, each on a host name of
# its own whose address record (198.18.20.1...) the static hosts file gives.
# Ready once the daemon says every service is established.
start_dnssd() {
    local n=$1 etc="$work/avahi-etc" k
    rm -rf "$etc"
    mkdir -p "$etc/services"
    : >"$etc/hosts"
    for ((k = 0; k < n; k++)); do
        printf '%s dnssd%03d.local\n' "${all[k]}" "$k" >>"$etc/hosts"
        cat >"$etc/services/dnssd$k.service" <<XML
<?xml version="1.0" standalone='no'?>
<!DOCTYPE service-group SYSTEM "avahi-service.dtd">
<service-group><name>DNSSD$(printf %03d "$k")</name><service><type>_smb._tcp</type>
<port>445</port><host-name>dnssd$(printf %03d "$k").local</host-name></service></service-group>
XML
    done
    chmod -R a+rX "$etc"
    NETLAB_AVAHI_ETC="$etc" lab avahi "$NETLAB_ID" dnssd eth0 >/dev/null
    dnssd_pid=$(cat "/tmp/netlab-$NETLAB_ID-dnssd/avahi.pid")
    started+=("$dnssd_pid")
    local log="/tmp/netlab-$NETLAB_ID-dnssd/avahi.log" tries=0
    until [ "$(grep -c 'Service ".*" .* successfully established' "$log")" -ge "$n" ]; do
        sleep 0.1
        tries=$((tries + 1))
        [ $tries -lt 300 ] || { echo "the DNS-SD services were not established" >&2; exit 1; }
    done
    # The finder's daemon has heard the announcements; one browse more, not
    # timed, so that the first timed run does not meet a colder cache.
    sleep 1
    DBUS_SYSTEM_BUS_ADDRESS="$bus" avahi-browse -rpt _smb._tcp >/dev/null 2>&1 || true
}
stop_dnssd() {
    kill "$dnssd_pid" 2>/dev/null || true
    local tries=0
    while kill -0 "$dnssd_pid" 2>/dev/null && [ $tries -lt 50 ]; do sleep 0.1; tries=$((tries + 1)); done
}

# The simulated hosts of the other makers' trials have addresses in
# 198.18.0.0/15, and those sources hear only senders on a local subnet (a
# spoofed sender from elsewhere is refused): the finder's first LAN carries
# that subnet too, as a LAN whose boxes they are would.
ip addr add 198.19.255.254/15 dev lanA

bus=""
if [ "${BENCH_PART:-all}" = peers ]; then
    peer_trials
    exit 0
fi

# Device hosts: 'many' carries 2,000 addresses from 198.18.0.0/16 (one per
# simulated device), 'src' sends the streams, 'resp' answers the other
# makers' searches from 198.18.100.1-250 (a new address, so a new row, per
# answer; 198.51.100.250 receives the LAN's broadcasts and group traffic).
addresses=()
for ((k = 1; k <= 2000; k++)); do addresses+=("198.18.$((k / 256)).$((k % 256))/16"); done
lab host "$NETLAB_ID" many A "${addresses[@]}"
lab host "$NETLAB_ID" src A 198.51.100.30
responders=(198.51.100.250/24)
for ((k = 1; k <= 250; k++)); do responders+=("198.18.100.$k/24"); done
lab host "$NETLAB_ID" resp A "${responders[@]}"

# The ordinary user: a copy of the programs with the port-67 capability, as
# the package installs them, run as nobody.
cp "$B/nasfinder_netbench" "$B/nasfinder-cli" "$work/"
setcap cap_net_bind_service=+ep "$work/nasfinder_netbench"
if [ -n "$PB" ]; then
    mkdir -p "$work/before"
    cp "$PB/nasfinder_netbench" "$work/before/"
    setcap cap_net_bind_service=+ep "$work/before/nasfinder_netbench"
fi
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }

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
# rmem_max of 212,992 grants: the engine is asked for that much). The
# before build takes its turn at 2,000 (root and nobody).
say "bursts"
for n in 100 500 1000 2000; do
    start_devices "$n"
    for ((r = 0; r < ROUNDS; r++)); do
        whos=(root before-root nobody before-nobody nobody-debian)
        [ $((r % 2)) = 0 ] || whos=(before-root root before-nobody nobody nobody-debian)
        for who in "${whos[@]}"; do
            case $who in before-*) [ -n "$PB" ] && [ "$n" = 2000 ] || continue ;; esac
            before=$(rcvbuf_errors)
            case $who in
                root) line=$("$B/nasfinder_netbench" burst --expect "$n" --timeout 8) ;;
                nobody) line=$(as_nobody "$work/nasfinder_netbench" burst --expect "$n" --timeout 8) ;;
                nobody-debian) line=$(NASFINDER_RECEIVE_BUFFER=212992 as_nobody \
                    "$work/nasfinder_netbench" burst --expect "$n" --timeout 8) ;;
                before-root) line=$("$PB/nasfinder_netbench" burst --expect "$n" --timeout 8) ;;
                before-nobody) line=$(as_nobody "$work/before/nasfinder_netbench" burst \
                    --expect "$n" --timeout 8) ;;
            esac
            after=$(rcvbuf_errors)
            build=after
            case $who in before-*) build=before; who=${who#before-} ;; esac
            echo "{\"n\": $n, \"who\": \"$who\", \"build\": \"$build\", \"dropped\": $((after - before)), \"result\": $line}" \
                >>"$O/burst.jsonl"
            sleep 0.3
        done
    done
    stop_devices
    say "  $n devices done"
done

# 2. Stream throughput and 3. latency: the vendors' source against a bare
# receive loop on the same port, alternating within each round. The flood
# logs its send times (--sent) for the receiver that learns of a datagram
# only through the change callback.
receive_against() {
    local file=$1 mode=$2 rate=$3 receiver=$4 build=$5
    local logdir="$work/log"
    rm -rf "$logdir" "$work/sent"
    mkdir -p "$logdir"
    local args=("$mode" --seconds 2 --timeout 8)
    case $receiver in
        bare) args+=(--bare) ;;
        log) args+=(--log "$logdir/") ;;
        off) ;;
    esac
    if [ "$mode" = latency ] && [ "$build" = after ] && [ "$receiver" != bare ]; then
        args+=(--sent "$work/sent")
    fi
    NASFINDER_LOG_MAX_BYTES=4000000000 "$(netbench "$build")" "${args[@]}" >"$work/recv.out" &
    local rp=$!
    started+=("$rp")
    wait_ready "$work/recv.out" receiver
    local flood=(flood --seconds 2.6 --max 3000000)
    [ "$rate" = 0 ] || flood+=(--rate "$rate" --sent "$work/sent")
    lab exec "$NETLAB_ID" src "$B/nasfinder_netbench" "${flood[@]}" >"$work/flood.out"
    wait "$rp" || true
    echo "{\"receiver\": \"$receiver\", \"build\": \"$build\", \"result\": $(tail -1 "$work/recv.out"), \"flood\": $(cat "$work/flood.out")}" \
        >>"$O/$file"
}
say "stream throughput"
for ((r = 0; r < ROUNDS; r++)); do
    receive_against stream.jsonl stream 0 bare after
    for receiver in off log; do
        for build in $(in_turn $r); do receive_against stream.jsonl stream 0 "$receiver" "$build"; done
    done
done
# Twice the rounds: the headline figure, and the one the load moves most.
say "latency"
for ((r = 0; r < 2 * ROUNDS; r++)); do
    receive_against latency.jsonl latency 1000 bare after
    for build in $(in_turn $r); do receive_against latency.jsonl latency 1000 off "$build"; done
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

# 5. Answer to row for the other makers' sources: 'resp' answers each search
# datagram from a new address; the finder with that one source notes each
# change and looks for the new row, against a bare socket that sends the
# same search and reads the answer (UPnP: and fetches the description).
say "answer to row, other makers"
searches=12
[ "$ROUNDS" = 1 ] && searches=6
for ((r = 0; r < ROUNDS; r++)); do
    for source in wsd netbios upnp; do
        for receiver in bare finder; do
            rm -f "$work/answers" "$work/answer.out"
            lab_bg exec "$NETLAB_ID" resp "$B/nasfinder_netbench" answer --source "$source" \
                --sent "$work/answers" --seconds 30 >"$work/answer.out" 2>&1 &
            ap=$!
            started+=("$ap")
            wait_ready "$work/answer.out" "the $source responder"
            extra=()
            [ "$receiver" = bare ] && extra=(--bare)
            line=$("$B/nasfinder_netbench" rowlatency --source "$source" --sent "$work/answers" \
                --rounds "$searches" "${extra[@]}")
            kill "$ap" 2>/dev/null || true
            wait "$ap" 2>/dev/null || true
            echo "{\"round\": $r, \"result\": $line}" >>"$O/rowlatency.jsonl"
        done
    done
done

# 6. Other makers: 100 WS-Discovery computers (each with a metadata server
# of its own) and 100 NetBIOS hosts answering one search at once, played by
# lansim in one host; then the terminal front end with every source on
# (an avahi daemon of the finder's own for DNS-SD), these 200 and 100 vendor
# devices listed: its threads 3 s after start and its peak memory, each
# build in turn.
say "other makers"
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
others_pid=$!
started+=("$others_pid")
wait_ready "$work/lansim.out" lansim
for ((r = 0; r < ROUNDS; r++)); do
    line=$("$B/nasfinder_netbench" others --expect 200 --timeout 10)
    echo "{\"result\": $line}" >>"$O/others.jsonl"
    sleep 0.5
done

bus=""
if command -v avahi-daemon >/dev/null && command -v dbus-daemon >/dev/null; then
    bus=$(lab avahi "$NETLAB_ID" finder lanA,lanB) || bus=""
    [ -z "$bus" ] || started+=("$(cat "/tmp/netlab-$NETLAB_ID-finder/avahi.pid")")
fi
# Runs the program given under GNU time, looks at its threads after 3 s (the
# system call each one waits in, and the socket it waits on), and prints one
# JSON object with them, its VmHWM 0.3 s before the end of its --wait, and
# the peak GNU time reports once it exited (output included). GNU time, not
# this script, is its parent: a process's peak counts the one it was forked
# from until its exec, and python's own 10 MiB would hide the program's.
# The program's standard output goes to $PEAK_OUT.
cat >"$work/peak.py" <<'PY'
import json, os, re, subprocess, sys, tempfile, time
wait = float(sys.argv[1])
out = open(os.environ["PEAK_OUT"], "w")
peak_file = tempfile.NamedTemporaryFile(delete=False)
timer = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak_file.name] + sys.argv[2:],
                         stdout=out, stderr=subprocess.DEVNULL)
start = time.monotonic()

def sockets():
    """inode -> what the socket is, from this network namespace's tables."""
    found = {}
    for proto in ("udp", "tcp", "unix"):
        try:
            lines = open("/proc/net/" + proto).read().splitlines()[1:]
        except OSError:
            continue
        for l in lines:
            f = l.split()
            if proto == "unix":
                found[f[6]] = "unix " + (f[7] if len(f) > 7 else "(unnamed)")
                continue
            ip, port = f[1].split(":")
            dotted = ".".join(str(int(ip[i:i + 2], 16)) for i in (6, 4, 2, 0))
            found[f[9]] = "%s %s:%d" % (proto.upper(), dotted, int(port, 16))
    return found

NAMES = {0: "read", 7: "poll", 23: "select", 35: "nanosleep", 45: "recvfrom", 47: "recvmsg",
         128: "rt_sigtimedwait", 202: "futex", 230: "clock_nanosleep", 232: "epoll_wait",
         270: "pselect6", 271: "ppoll", 281: "epoll_pwait", 299: "recvmmsg", 441: "epoll_pwait2"}
time.sleep(3)
pid = int(open("/proc/%d/task/%d/children" % (timer.pid, timer.pid)).read().split()[0])
threads = []
table = sockets()
for tid in sorted(os.listdir("/proc/%d/task" % pid), key=int):
    base = "/proc/%d/task/%s/" % (pid, tid)
    try:
        comm = open(base + "comm").read().strip()
        call = open(base + "syscall").read().split()
    except OSError:
        continue
    name = call[0] if call[0] == "running" else NAMES.get(int(call[0]), "syscall " + call[0])
    on = ""
    if name in ("recvfrom", "recvmsg", "recvmmsg", "read"):
        try:
            link = os.readlink("/proc/%d/fd/%d" % (pid, int(call[1], 16)))
            m = re.match(r"socket:\[(\d+)\]", link)
            on = table.get(m.group(1), link) if m else link
        except OSError:
            pass
    threads.append({"tid": int(tid), "main": int(tid) == pid, "comm": comm,
                    "waits_in": name, "on": on})
time.sleep(max(0.0, wait - 0.3 - (time.monotonic() - start)))
hwm = 0
for l in open("/proc/%d/status" % pid):
    if l.startswith("VmHWM"):
        hwm = int(l.split()[1])
status = timer.wait()
peak = int(open(peak_file.name).read().split()[-1])
os.unlink(peak_file.name)
print(json.dumps({"threads": threads, "hwm_kib": hwm, "peak_kib": peak, "status": status}))
PY
start_devices 100
mem_rounds=2
[ "$ROUNDS" = 1 ] && mem_rounds=1
for ((r = 0; r < mem_rounds; r++)); do
    for build in $(in_turn $r); do
        cli="$B/nasfinder-cli"
        [ "$build" = before ] && cli="$PB/nasfinder-cli"
        line=$(PEAK_OUT="$work/cli.json" DBUS_SYSTEM_BUS_ADDRESS="${bus:-$DBUS_SYSTEM_BUS_ADDRESS}" \
            /usr/bin/python3 "$work/peak.py" 6 "$cli" --wait 6 --json)
        rows=$(/usr/bin/python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' \
            "$work/cli.json" 2>/dev/null || echo 0)
        echo "{\"build\": \"$build\", \"program\": \"nasfinder-cli\", \"avahi\": $([ -n "$bus" ] && echo true || echo false), \"rows\": $rows, \"result\": $line}" \
            >>"$O/cli.jsonl"
    done
done
stop_devices

# 7. DNS-SD asked directly (no avahi daemon in reach): 200 boxes on LAN B,
# each answering the finder's one-shot queries from its own address with its
# whole service (PTR, SRV, TXT, A), all at once (lansim --mdns many, which
# logs when each burst of answers is out). The finder runs the DNS-SD source
# alone; then the terminal front end lists them, for its peak memory.
say "DNS-SD without the daemon"
mdns_hosts=()
mdns_list=""
for ((k = 21; k <= 220; k++)); do
    mdns_hosts+=("203.0.113.$k/24")
    mdns_list+="203.0.113.$k,"
done
lab host "$NETLAB_ID" boxes B "${mdns_hosts[@]}"
no_bus="unix:path=/nonexistent/system_bus_socket"
for ((r = 0; r < ROUNDS; r++)); do
    lab_bg exec "$NETLAB_ID" boxes /usr/bin/python3 "$here/tests/netlab/lansim.py" \
        --address 203.0.113.21 --seconds 60 --mdns many --mdns-addresses "$mdns_list" \
        >"$work/mdns.out" 2>&1 &
    mdns_pid=$!
    started+=("$mdns_pid")
    wait_ready "$work/mdns.out" "lansim --mdns many"
    line=$(DBUS_SYSTEM_BUS_ADDRESS=$no_bus "$B/nasfinder_netbench" others --sources mdns \
        --expect 200 --timeout 10)
    # The answer burst that came last before the last row, as CLOCK_MONOTONIC.
    answered=$(awk '/^answered/ {print $2}' "$work/mdns.out" | tr '\n' ',' | sed 's/,$//')
    echo "{\"result\": $line, \"answered_ns\": [${answered}]}" >>"$O/mdns.jsonl"
    if [ "$r" = 0 ]; then
        line=$(PEAK_OUT="$work/mdns-cli.json" DBUS_SYSTEM_BUS_ADDRESS=$no_bus \
            /usr/bin/python3 "$work/peak.py" 6 "$B/nasfinder-cli" --sources mdns --wait 6 --json)
        rows=$(/usr/bin/python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))))' \
            "$work/mdns-cli.json" 2>/dev/null || echo 0)
        echo "{\"rows\": $rows, \"result\": $line}" >>"$O/mdns-cli.jsonl"
    fi
    kill "$mdns_pid" 2>/dev/null || true
    wait "$mdns_pid" 2>/dev/null || true
done

# The other makers' hosts would answer the peers' searches too.
kill "$others_pid" 2>/dev/null || true
wait "$others_pid" 2>/dev/null || true
peer_trials
