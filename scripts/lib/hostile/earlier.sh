# The earlier rounds: floods with the log on, hostile text in every field,
# forged SSDP goodbyes, a spoofed flood and the starvation of the LAN sources.
# Sourced by scripts/lib/hostile-trials.sh, whose helpers it uses.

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

# 6. Starvation: N spoofed senders in 198.18.0.0/15 (raw sockets in a device
# host on LAN A), then the real hosts. One line per protocol and count:
# whether the real hosts were listed (with their names) and how many rows
# the spoofed senders got.
cat >"$work/starve.py" <<'PY'
import select, socket, struct, sys, uuid
mode, count = sys.argv[1], int(sys.argv[2])
raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)

def source(n):
    return socket.inet_ntoa(struct.pack("!I", (198 << 24 | 18 << 16) + 1 + n))

def forge(src, sport, dst, dport, body):
    udp = struct.pack("!HHHH", sport, dport, 8 + len(body), 0) + body
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 1, 17, 0,
                     socket.inet_aton(src), socket.inet_aton(dst))
    raw.sendto(ip + udp, (dst, 0))

if mode == "wsd":
    for n in range(count):
        src, urn = source(n), "urn:uuid:" + str(uuid.uuid4())
        body = ('<?xml version="1.0"?><soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope" '
                'xmlns:wsa="http://schemas.xmlsoap.org/ws/2004/08/addressing" '
                'xmlns:wsd="http://schemas.xmlsoap.org/ws/2005/04/discovery" '
                'xmlns:wsdp="http://schemas.xmlsoap.org/ws/2006/02/devprof" '
                'xmlns:pub="http://schemas.microsoft.com/windows/pub/2005/07"><soap:Header>'
                '<wsa:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/Hello</wsa:Action>'
                '<wsa:MessageID>urn:uuid:%s</wsa:MessageID></soap:Header><soap:Body><wsd:Hello>'
                '<wsa:EndpointReference><wsa:Address>%s</wsa:Address></wsa:EndpointReference>'
                '<wsd:Types>wsdp:Device pub:Computer</wsd:Types><wsd:XAddrs>http://%s:5357/x</wsd:XAddrs>'
                '<wsd:MetadataVersion>1</wsd:MetadataVersion></wsd:Hello></soap:Body></soap:Envelope>'
                % (uuid.uuid4(), urn, src))
        forge(src, 3702, "239.255.255.250", 3702, body.encode())
elif mode == "upnp":
    for n in range(count):
        src = source(n)
        body = ("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
                "LOCATION: http://%s:8200/d.xml\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n"
                "USN: uuid:%s::upnp:rootdevice\r\n\r\n" % (src, uuid.uuid4()))
        forge(src, 1900, "239.255.255.250", 1900, body.encode())
else:  # netbios: forged answers to the first node status request heard
    rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rx.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    rx.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    rx.bind(("0.0.0.0", 137))
    print("ready", flush=True)
    if not select.select([rx], [], [], 15)[0]:
        sys.exit(1)
    data, (finder, port) = rx.recvfrom(2048)
    star = b"\x20" + b"CK" + b"AA" * 15 + b"\x00"
    for n in range(count):
        name = ("SPOOF%d" % n).encode().ljust(15, b" ")
        rdata = bytes([1]) + name + b"\x20\x04\x00" + bytes(46)
        body = (data[:2] + struct.pack(">HHHHH", 0x8400, 0, 1, 0, 0) + star
                + struct.pack(">HHIH", 0x21, 1, 0, len(rdata)) + rdata)
        forge(source(n), 137, finder, port, body)
PY
lab host "$NETLAB_ID" starver A 198.51.100.77
n=0
for count in 0 300 2000 5000; do
    n=$((n + 1))
    # WS-Discovery: spoofed Hellos with XAddrs, then a computer that answers
    # the Probe 1.5 s late.
    pc=$(simulate pc$n A 198.51.100.$((100 + n)) --wsd computer --name REALPC$n --delay 1.5)
    rm -rf "$work/tlog" && mkdir "$work/tlog"
    "$BIN/nasfinder-cli" --wait 11 --json --sources vendor,wsd --log "$work/tlog" >"$work/wsd.json" \
        2>"$work/wsd.err" &
    cli=$!
    sleep 0.3
    "$NETLAB_SCRIPT" exec "$NETLAB_ID" starver python3 "$work/starve.py" wsd "$count"
    wait "$cli" || true
    kill "$pc" 2>/dev/null || true
    echo "starvation, WS-Discovery, $count spoofed Hellos: $(listed "$work/wsd.json" 198.51.100.$((100 + n)));" \
         "refusal said $(said "$work/tlog") time(s)"

    # UPnP: spoofed NOTIFYs, then a media server that starts 1 s later and
    # announces itself every second.
    rm -rf "$work/tlog" && mkdir "$work/tlog"
    "$BIN/nasfinder-cli" --wait 11 --json --sources vendor,upnp --log "$work/tlog" >"$work/upnp.json" \
        2>"$work/upnp.err" &
    cli=$!
    sleep 0.3
    "$NETLAB_SCRIPT" exec "$NETLAB_ID" starver python3 "$work/starve.py" upnp "$count"
    sleep 1
    lab host "$NETLAB_ID" dlna$n A 198.51.100.$((110 + n))
    "$NETLAB_SCRIPT" exec "$NETLAB_ID" dlna$n python3 "$LANSIM" --address 198.51.100.$((110 + n)) \
        --upnp media --name REALDLNA$n --alive --seconds 30 >/dev/null 2>&1 &
    dlna=$!
    wait "$cli" || true
    kill "$dlna" 2>/dev/null || true
    echo "starvation, UPnP, $count spoofed NOTIFYs: $(listed "$work/upnp.json" 198.51.100.$((110 + n)));" \
         "refusal said $(said "$work/tlog") time(s)"

    # NetBIOS: forged node status answers to the search's own request, ahead
    # of three real boxes that answer 0.5 s late.
    boxes=()
    pids=()
    for b in 1 2 3; do
        ip=198.51.100.$((120 + 3 * n + b))
        [ "$b" = 3 ] && ip=203.0.113.$((120 + 3 * n + b))
        lan=A
        [ "$b" = 3 ] && lan=B
        pids+=("$(simulate nb$n$b $lan "$ip" --netbios ok --name REALNB$n$b --delay 0.5)")
        boxes+=("$ip")
    done
    "$NETLAB_SCRIPT" exec "$NETLAB_ID" starver python3 "$work/starve.py" netbios "$count" \
        >"$work/nb.spoof" 2>&1 &
    spoofer=$!
    for _ in $(seq 50); do grep -q ready "$work/nb.spoof" && break; sleep 0.1; done
    rm -rf "$work/tlog" && mkdir "$work/tlog"
    "$BIN/nasfinder-cli" --wait 5 --json --sources vendor,netbios --log "$work/tlog" >"$work/nb.json" \
        2>"$work/nb.err" || true
    wait "$spoofer" || true
    kill "${pids[@]}" 2>/dev/null || true
    echo "starvation, NetBIOS, $count forged answers: $(listed "$work/nb.json" "${boxes[@]}");" \
         "refusal said $(said "$work/tlog") time(s)"
done
