# Answers from a subnet's network and broadcast addresses: NetBIOS answers
# forged from 198.51.100.0 and .255 and 203.0.113.0 and .255, and SSDP
# NOTIFYs from the same four (raw sockets), beside a real box. Hosts "ed*",
# addresses 198.51.100.195-197.
cat >"$work/edge-notify.py" <<'PY'
import socket, struct, sys, uuid
raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
for src in sys.argv[1:]:
    body = ("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
            "LOCATION: http://%s:8200/d.xml\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n"
            "USN: uuid:%s::upnp:rootdevice\r\n\r\n" % (src, uuid.uuid4())).encode()
    udp = struct.pack("!HHHH", 1900, 1900, 8 + len(body), 0) + body
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 1, 17, 0,
                     socket.inet_aton(src), socket.inet_aton("239.255.255.250"))
    for _ in range(3):
        raw.sendto(ip + udp, ("239.255.255.250", 0))
PY
edges="198.51.100.0 198.51.100.255 203.0.113.0 203.0.113.255"
pids=()
n=0
for src in $edges; do
    n=$((n + 1))
    lan=A
    case $src in 203.*) lan=B ;; esac
    ip=198.51.100.$((195 + n % 2))
    [ $lan = B ] && ip=203.0.113.$((95 + n % 2))
    pids+=("$(simulate ed-forger$n $lan "$ip" --netbios ok --name "EDGE$n" --spoof-from "$src")")
done
pids+=("$(simulate ed-real A 198.51.100.197 --netbios ok --name ED-REAL)")
"$BIN/nasfinder-cli" --wait 4 --json --sources netbios,upnp >"$work/edges.json" 2>/dev/null &
cli=$!
sleep 1
lab host "$NETLAB_ID" ed-notifier A 198.51.100.198
"$NETLAB_SCRIPT" exec "$NETLAB_ID" ed-notifier python3 "$work/edge-notify.py" 198.51.100.0 198.51.100.255
wait "$cli" || true
kill "${pids[@]}" 2>/dev/null || true
echo "network and broadcast addresses: $(python3 - "$work/edges.json" $edges <<'PY'
import json, sys
rows = {r["ip"]: r for r in json.load(open(sys.argv[1]))}
edge = sum(1 for ip in sys.argv[2:] if ip in rows)
print("%d row(s) at them; the real box %s" % (edge, "listed" if "198.51.100.197" in rows else "MISSING"))
PY
)"
