# Runs inside the finder host of a network made by 'netlab run' (see
# scripts/hostile): floods, hostile text and forged goodbyes against the real
# nasfinder-cli, and prints one line of figures per trial. netlab removes the
# hosts and their processes when this ends.
set -euo pipefail

lab() { "$NETLAB_SCRIPT" "$@"; }
BIN=$TRIAL_BIN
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

# 1. A flood of identical answers (each search answered 20,000 times per
# protocol) while the log is on with its default cap.
pid=$(sim flood A 198.51.100.10 --repeat 20000)
sleep 0.3
mkdir "$work/log"
start=$(date +%s.%N)
set +e
rss_of "$BIN/nasfinder-cli" --wait 5 --log "$work/log" >"$work/out" 2>"$work/err"
status=$?
set -e
end=$(date +%s.%N)
kill "$pid" 2>/dev/null || true
echo "flood: exit $status, listed $(grep -c 198.51.100.10 "$work/out" || true)," \
     "log $(du -b "$work"/log/* | cut -f1) bytes, stderr $(wc -c <"$work/err") bytes," \
     "max RSS $(cat "$work/rss") KiB, wall $(awk "BEGIN{printf \"%.1f\", $end - $start}") s"

# 2. The same flood with a 64 KiB cap: the file stops at the cap with one line.
pid=$(sim flood2 A 198.51.100.11 --repeat 20000)
sleep 0.3
rm -rf "$work/log"/*
NASFINDER_LOG_MAX_BYTES=65536 "$BIN/nasfinder-cli" --wait 3 --log "$work/log" >/dev/null 2>&1 || true
kill "$pid" 2>/dev/null || true
echo "capped flood: log $(du -b "$work"/log/* | cut -f1) bytes (cap 65536)," \
     "last line: $(tail -c 23 "$work"/log/* | tr -d '\r\n')"

# 3. Hostile text in every field, with every diagnostic on.
hostile='x%1b]0;owned%07%1b[31m%0dy%9b%c2%9b%ff'
lab host "$NETLAB_ID" evil A 198.51.100.12
"$NETLAB_SCRIPT" exec "$NETLAB_ID" evil "$BIN/devicesim" --device \
    "ip=198.51.100.12,vendor=$hostile,host=$hostile,product=$hostile,id=$hostile" >/dev/null 2>&1 &
pid=$!
sleep 0.3
rm -rf "$work/log"/*
"$BIN/nasfinder-cli" --wait 1 --raw --verbose --log "$work/log" >"$work/out" 2>"$work/err" || true
kill "$pid" 2>/dev/null || true
raw=$(cat "$work/out" "$work/err" "$work"/log/* | LC_ALL=C grep -c -P '[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]|\xc2[\x80-\x9f]' || true)
echo "hostile text: lines with a raw control byte in stdout, stderr and the log: $raw"

# 4. Forged goodbyes of both protocols from another host, then the device's own.
lab host "$NETLAB_ID" victim A 198.51.100.20
"$NETLAB_SCRIPT" exec "$NETLAB_ID" victim "$BIN/devicesim" --answer none --device \
    "ip=198.51.100.20,vendor=VORN,host=victim,product=P,id=victim" >/dev/null 2>&1 &
victim=$!
"$BIN/nasfinder-cli" --watch --interval 60 >"$work/watch" 2>/dev/null &
cli=$!
sleep 1.5
lab host "$NETLAB_ID" forger A 198.51.100.21
"$NETLAB_SCRIPT" exec "$NETLAB_ID" forger "$BIN/devicesim" --answer none --announce ssdp:byebye --device \
    "ip=198.51.100.21,vendor=VORN,host=forger,product=P,id=victim" >/dev/null 2>&1 &
forger=$!
sleep 1.5
kill -TERM "$forger" 2>/dev/null || true
forged=$(grep -c 'disappeared host=victim' "$work/watch" || true)
kill -TERM "$victim" 2>/dev/null || true
sleep 1.5
kill -TERM "$cli"; wait "$cli" || true
echo "forged goodbye: $forged removal(s) of the victim;" \
     "after its own goodbye: $(tail -1 "$work/watch" | cut -c1-40)"

# 5. 100,000 NOTIFYs, each from its own spoofed source in 198.18.0.0/15 (a
# raw socket in a device host), while a real device answers the search on the
# second LAN: the list stops at its bound, the real device is listed, memory
# stays flat.
lab host "$NETLAB_ID" real B 203.0.113.50
"$NETLAB_SCRIPT" exec "$NETLAB_ID" real "$BIN/devicesim" --device \
    "ip=203.0.113.50,vendor=KESTRA,host=real-nas,product=K,id=real" --announce "" >/dev/null 2>&1 &
real=$!
lab host "$NETLAB_ID" spoofer A 198.51.100.66
cat >"$work/spoof.py" <<'PY'
import socket, struct, sys
count = int(sys.argv[1])
s = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
group = socket.inet_aton("239.143.255.250")
for n in range(count):
    src = struct.pack("!I", (198 << 24 | 18 << 16) + 1 + n)  # 198.18.0.1 onwards, /15
    body = (b"NOTIFY * HTTP/1.1\r\nLOCATION: http://198.51.100.10:5000/d.xml\r\n"
            b"NT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n"
            b"SERVER: YORA/2.0, UPnP/1.0, VORN/fake%d/FAKE/fw\r\n"
            b"USN: uuid:fake%d::upnp:rootdevice\r\n\r\n" % (n, n))
    udp = struct.pack("!HHHH", 1900, 1900, 8 + len(body), 0) + body
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 1, 17, 0, src, group)
    s.sendto(ip + udp, ("239.143.255.250", 0))
PY
"$BIN/nasfinder-cli" --watch --json --interval 5 >"$work/flood.watch" 2>"$work/flood.err" &
cli=$!
sleep 1
"$NETLAB_SCRIPT" exec "$NETLAB_ID" spoofer python3 "$work/spoof.py" 100000
sleep 12  # two search cycles after the flood
rows=$(python3 - "$work/flood.watch" <<'PY'
import json, sys
shown = set()
for line in open(sys.argv[1]):
    e = json.loads(line)
    (shown.add if e["event"] == "appeared" else shown.discard)(e["ip"])
print(len(shown), "rows,", "real device listed" if "203.0.113.50" in shown else "REAL DEVICE MISSING")
PY
)
peak=$(awk '/^VmHWM/ {print $2}' "/proc/$cli/status")
kill -TERM "$cli"; wait "$cli" || true
kill "$real" 2>/dev/null || true
echo "spoofed flood (100,000 sources): $rows, peak RSS $peak KiB;" \
     "stderr: $(grep -c 'list is full' "$work/flood.err") line(s) 'the list is full'"
